import { execFile } from "node:child_process";
import { createCipheriv } from "node:crypto";
import {
  closeSync,
  existsSync,
  mkdirSync,
  openSync,
  readFileSync,
  renameSync,
  rmSync,
} from "node:fs";
import { statSync, writeFileSync, createWriteStream } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { Canvas, hueColour, type Rgb } from "./png.ts";

const run = promisify(execFile);

/** Bump when the generated files change, so existing data folders regenerate them. */
const MEDIA_VERSION = 2;

export interface SeedFile {
  file: string;
  filename: string;
  media_type: string;
}

/** The files that seed messages carry, by the key the seed uses. */
export const SEED_FILES = {
  sunset: { file: "photo-sunset.png", filename: "Закат над заливом.png", media_type: "image/png" },
  mountains: { file: "photo-mountains.png", filename: "Горы Алтая.png", media_type: "image/png" },
  mockup: { file: "mockup-login.png", filename: "Макет экрана входа.png", media_type: "image/png" },
  diagram: { file: "diagram.png", filename: "Схема архитектуры.png", media_type: "image/png" },
  poster: { file: "poster.png", filename: "Афиша релиза.png", media_type: "image/png" },
  report: { file: "report.pdf", filename: "Отчёт за ноябрь.pdf", media_type: "application/pdf" },
  voice: { file: "voice.ogg", filename: "Голосовое сообщение.ogg", media_type: "audio/ogg" },
  clip: { file: "clip.webm", filename: "Демо-ролик.webm", media_type: "video/webm" },
  large: {
    file: "large-sample.bin",
    filename: "kivo-large-sample.bin",
    media_type: "application/octet-stream",
  },
} satisfies Record<string, SeedFile>;

export type SeedFileKey = keyof typeof SEED_FILES;

/** Avatars of people and groups, served under /v2/comm/v1/avatars/{key}. */
export const AVATAR_KEYS = [
  "anna",
  "boris",
  "vera",
  "gleb",
  "darya",
  "evgeny",
  "team",
  "news",
  "general",
  "cinema",
] as const;

export const avatarFile = (key: string) => `avatar-${key}.png`;

interface Manifest {
  version: number;
  large_bytes: number;
}

/**
 * Makes sure the seed media exist in `dir`, generating what is missing. Several processes (the
 * service of `make run`, parallel test runs) may start at once; one generates while the others
 * wait for its manifest.
 */
export async function ensureSeedMedia(dir: string, largeBytes: number): Promise<void> {
  mkdirSync(dir, { recursive: true });
  const manifestPath = join(dir, "manifest.json");
  const lockPath = join(dir, ".generating");
  const deadline = Date.now() + 180_000;
  for (;;) {
    if (isComplete(dir, manifestPath, largeBytes)) return;
    let lock: number | null = null;
    try {
      lock = openSync(lockPath, "wx");
    } catch {
      // Another process is generating; a lock older than three minutes belongs to a dead one.
      const age = Date.now() - safeMtime(lockPath);
      if (age > 180_000) rmSync(lockPath, { force: true });
      if (Date.now() > deadline) throw new Error(`seed media in ${dir} are still being generated`);
      await new Promise((r) => setTimeout(r, 200));
      continue;
    }
    try {
      await generate(dir, largeBytes);
      const manifest: Manifest = { version: MEDIA_VERSION, large_bytes: largeBytes };
      writeFileSync(`${manifestPath}.tmp`, JSON.stringify(manifest));
      renameSync(`${manifestPath}.tmp`, manifestPath);
    } finally {
      closeSync(lock);
      rmSync(lockPath, { force: true });
    }
  }
}

function safeMtime(path: string): number {
  try {
    return statSync(path).mtimeMs;
  } catch {
    return Date.now();
  }
}

function isComplete(dir: string, manifestPath: string, largeBytes: number): boolean {
  try {
    const manifest = JSON.parse(readFileSync(manifestPath, "utf8")) as Manifest;
    if (manifest.version !== MEDIA_VERSION || manifest.large_bytes !== largeBytes) return false;
  } catch {
    return false;
  }
  const files = [...Object.values(SEED_FILES).map((f) => f.file), ...AVATAR_KEYS.map(avatarFile)];
  return files.every((f) => existsSync(join(dir, f)));
}

async function generate(dir: string, largeBytes: number): Promise<void> {
  const work = join(dir, `.work-${process.pid}`);
  rmSync(work, { recursive: true, force: true });
  mkdirSync(work);
  try {
    const pictures: Record<string, Canvas> = {
      [SEED_FILES.sunset.file]: sunset(),
      [SEED_FILES.mountains.file]: mountains(),
      [SEED_FILES.mockup.file]: mockup(),
      [SEED_FILES.diagram.file]: diagram(),
      [SEED_FILES.poster.file]: poster(),
    };
    AVATAR_KEYS.forEach((key, i) => (pictures[avatarFile(key)] = avatar(i)));
    for (const [file, canvas] of Object.entries(pictures)) {
      writeFileSync(join(work, file), canvas.toPng());
    }
    writeFileSync(join(work, SEED_FILES.report.file), reportPdf());
    await ffmpeg(join(work, SEED_FILES.voice.file), [
      "-f",
      "lavfi",
      "-i",
      "aevalsrc=0.25*sin(2*PI*t*(330+110*mod(floor(t*3)\\,4))):s=48000:d=4",
      "-c:a",
      "libopus",
      "-b:a",
      "48k",
    ]);
    await ffmpeg(join(work, SEED_FILES.clip.file), [
      "-f",
      "lavfi",
      "-i",
      "testsrc2=size=480x270:rate=25:duration=4",
      "-f",
      "lavfi",
      "-i",
      "sine=frequency=523:sample_rate=48000:duration=4",
      "-c:v",
      "libvpx",
      "-b:v",
      "500k",
      "-deadline",
      "good",
      "-cpu-used",
      "4",
      "-threads",
      "1",
      "-c:a",
      "libopus",
      "-b:a",
      "48k",
      "-shortest",
    ]);
    await writeLargeFile(join(work, SEED_FILES.large.file), largeBytes);
    for (const file of Object.keys(pictures).concat(
      SEED_FILES.report.file,
      SEED_FILES.voice.file,
      SEED_FILES.clip.file,
      SEED_FILES.large.file,
    )) {
      renameSync(join(work, file), join(dir, file));
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

async function ffmpeg(out: string, args: string[]): Promise<void> {
  try {
    await run(
      "ffmpeg",
      [
        "-hide_banner",
        "-loglevel",
        "error",
        "-nostdin",
        "-y",
        ...args,
        "-map_metadata",
        "-1",
        "-fflags",
        "+bitexact",
        out,
      ],
      { timeout: 120_000 },
    );
  } catch (err) {
    const reason = (err as { stderr?: string }).stderr || (err as Error).message;
    throw new Error(
      `ffmpeg could not make ${out} (is the Debian package ffmpeg installed?): ${reason}`,
    );
  }
}

/** Pseudo-random but reproducible bytes (AES-CTR over zeros), written in 1 MiB pieces. */
async function writeLargeFile(path: string, size: number): Promise<void> {
  const cipher = createCipheriv("aes-128-ctr", Buffer.alloc(16, 7), Buffer.alloc(16, 0));
  const out = createWriteStream(path);
  const piece = Buffer.alloc(1024 * 1024);
  let left = size;
  while (left > 0) {
    const n = Math.min(left, piece.length);
    const bytes = cipher.update(piece.subarray(0, n));
    left -= n;
    if (!out.write(bytes)) await new Promise<void>((r) => out.once("drain", () => r()));
  }
  await new Promise<void>((resolve, reject) => {
    out.on("error", reject);
    out.end(resolve);
  });
}

function sunset(): Canvas {
  const c = new Canvas(960, 600);
  c.gradient([255, 154, 82], [96, 48, 130]);
  c.circle(480, 330, 90, [255, 220, 120]);
  for (let y = 360; y < 600; y++) {
    const t = (y - 360) / 240;
    const water: Rgb = [Math.round(60 + 40 * (1 - t)), Math.round(40 + 30 * (1 - t)), 110];
    c.rect(0, y, 960, 1, water);
    if (y % 14 < 2) c.rect(380 - (y - 360), y, 200 + 2 * (y - 360), 1, [255, 200, 120]);
  }
  return c;
}

function mountains(): Canvas {
  const c = new Canvas(960, 600);
  c.gradient([120, 180, 240], [220, 235, 250]);
  c.circle(800, 110, 50, [255, 245, 200]);
  c.triangle([-100, 600], [260, 180], [620, 600], [90, 100, 120]);
  c.triangle([200, 250], [260, 180], [320, 250], [245, 245, 250]);
  c.triangle([380, 600], [700, 140], [1060, 600], [70, 80, 100]);
  c.triangle([640, 210], [700, 140], [760, 210], [245, 245, 250]);
  c.rect(0, 540, 960, 60, [60, 110, 70]);
  return c;
}

function mockup(): Canvas {
  const c = new Canvas(800, 500);
  c.gradient([15, 23, 42], [30, 41, 59]);
  c.rect(210, 60, 380, 380, [23, 32, 51]);
  c.rect(366, 90, 68, 68, [255, 255, 255]);
  c.rect(240, 200, 320, 36, [36, 48, 70]);
  c.rect(240, 256, 320, 36, [36, 48, 70]);
  c.rect(240, 320, 320, 40, [37, 99, 235]);
  c.rect(300, 385, 200, 8, [100, 116, 139]);
  return c;
}

function diagram(): Canvas {
  const c = new Canvas(900, 520);
  c.gradient([248, 250, 252], [241, 245, 249]);
  const boxes: Array<[number, number, Rgb]> = [
    [60, 60, [37, 99, 235]],
    [360, 60, [22, 163, 74]],
    [660, 60, [217, 119, 6]],
    [210, 320, [124, 58, 237]],
    [510, 320, [220, 38, 38]],
  ];
  for (const [x, y, colour] of boxes) c.rect(x, y, 180, 110, colour);
  c.rect(240, 112, 120, 6, [71, 85, 105]);
  c.rect(540, 112, 120, 6, [71, 85, 105]);
  c.rect(297, 170, 6, 150, [71, 85, 105]);
  c.rect(597, 170, 6, 150, [71, 85, 105]);
  return c;
}

function poster(): Canvas {
  const c = new Canvas(720, 960);
  c.gradient([37, 99, 235], [15, 23, 42]);
  for (let i = 0; i < 9; i++)
    c.circle(80 + i * 70, 200 + (i % 3) * 90, 40, hueColour(i * 40, 0.7, 0.6));
  c.rect(100, 600, 520, 90, [255, 255, 255]);
  c.rect(100, 720, 360, 40, [147, 197, 253]);
  return c;
}

function avatar(index: number): Canvas {
  const c = new Canvas(128, 128);
  const hue = (index * 67) % 360;
  c.gradient(hueColour(hue, 0.65, 0.55), hueColour(hue + 40, 0.65, 0.35));
  c.circle(64, 50, 24, [255, 255, 255]);
  c.circle(64, 128, 46, [255, 255, 255]);
  return c;
}

/** A one-page PDF report (text and a bar chart), with a correct cross-reference table. */
function reportPdf(): Buffer {
  const lines = [
    "BT /F1 24 Tf 56 770 Td (KIVO Messenger) Tj ET",
    "BT /F1 14 Tf 56 740 Td (Monthly report - November 2026) Tj ET",
    "BT /F1 11 Tf 56 700 Td (Active conversations: 1 284) Tj ET",
    "BT /F1 11 Tf 56 682 Td (Messages delivered: 98 431) Tj ET",
    "BT /F1 11 Tf 56 664 Td (Files shared: 6 120) Tj ET",
    "0.15 0.39 0.92 rg 56 420 60 180 re f",
    "0.09 0.64 0.29 rg 136 420 60 220 re f",
    "0.85 0.47 0.02 rg 216 420 60 140 re f",
    "0.49 0.23 0.93 rg 296 420 60 200 re f",
  ];
  const content = lines.join("\n");
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R " +
      "/Resources << /Font << /F1 5 0 R >> >> >>",
    `<< /Length ${Buffer.byteLength(content)} >>\nstream\n${content}\nendstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  let out = "%PDF-1.4\n";
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out);
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}
