import { createHash, randomBytes, scrypt, timingSafeEqual } from "node:crypto";

function scryptAsync(password: string, salt: Buffer): Promise<Buffer> {
  return new Promise((resolve, reject) =>
    scrypt(password.normalize("NFC"), salt, 32, { N: 16384, r: 8, p: 1 }, (err, key) =>
      err ? reject(err) : resolve(key),
    ),
  );
}

/** A salted scrypt record "salt:hash" (hex); passwords are never kept in clear. */
export async function hashPassword(password: string): Promise<string> {
  const salt = randomBytes(16);
  const key = await scryptAsync(password, salt);
  return `${salt.toString("hex")}:${key.toString("hex")}`;
}

// Checked against when the login name is unknown, so both failures cost the same time.
const decoy = hashPassword(randomBytes(12).toString("hex"));

export async function verifyPassword(password: string, record: string | null): Promise<boolean> {
  const stored = record ?? (await decoy);
  const [saltHex, keyHex] = stored.split(":");
  const expected = Buffer.from(keyHex ?? "", "hex");
  const actual = await scryptAsync(password, Buffer.from(saltHex ?? "", "hex"));
  return record !== null && expected.length === actual.length && timingSafeEqual(expected, actual);
}

export function newToken(): string {
  return randomBytes(32).toString("base64url");
}

/** Tokens are stored and looked up only by this digest. */
export function tokenDigest(token: string): string {
  return createHash("sha256").update(token).digest("hex");
}
