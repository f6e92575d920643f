import { login as serviceLogin, type ServiceUser } from "./auth";
import type { ChatItem } from "./chatRecord";
import { invokeCommand, setHostAuthToken } from "../platform/host";
import {
  autologinEnabled,
  legacyCredentialsKey,
  readLocal,
  readLocalJson,
  removeLocal,
  secureCredentialsKey,
  secureTokenKey,
  sessionKey,
  writeLocal,
} from "../platform/storage";

export interface Session {
  /** May be empty: a login answer can carry a user without a token. */
  token: string;
  user?: ServiceUser;
}

export const sessionExpiredText = "Сессия истекла — войдите снова.";

/** The chat list before login, in guest preview and after logout. */
export const placeholderChats: ChatItem[] = [
  {
    id: "saved",
    title: "Избранное",
    initials: "★",
    color: "#2563eb",
    kind: "saved",
    status: "Локальные заметки",
    online: false,
    p2p: true,
    unread: 0,
    messages: [
      {
        id: "m1",
        sender: "Вы",
        out: true,
        text: "Войдите под своим аккаунтом сайта, чтобы загрузить ваши диалоги и группы.",
        time: "05:10",
        read: true,
      },
    ],
  },
];

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function nonEmpty(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

export function displayName(user: ServiceUser | undefined): string {
  return nonEmpty(user?.name) ?? nonEmpty(user?.username) ?? "Аккаунт";
}

/** The logged-in user's id as the service's records name senders, when the session knows it. */
export function userIdOf(user: ServiceUser | undefined): string | undefined {
  const id = user?.id;
  return typeof id === "string" || typeof id === "number" ? String(id) : undefined;
}

async function secureSet(key: string, value: string): Promise<void> {
  try {
    await invokeCommand("secure_store_set", { key, value });
  } catch {
    // A store that refuses writes only costs the next start its automatic login.
  }
}

async function secureGet(key: string): Promise<string | null> {
  try {
    const value = await invokeCommand("secure_store_get", { key });
    return typeof value === "string" ? value : null;
  } catch {
    return null;
  }
}

async function secureDelete(key: string): Promise<void> {
  try {
    await invokeCommand("secure_store_delete", { key });
  } catch {
    // Nothing more we can do; the entry is unreachable for this run either way.
  }
}

function readCredentials(value: unknown): { ident: string; password: string } | null {
  if (!isObject(value)) return null;
  const ident = nonEmpty(value.ident);
  const password = nonEmpty(value.password);
  return ident && password ? { ident, password } : null;
}

/**
 * Restores the login of the previous run. Earlier versions kept the token and the credentials
 * in local storage; they are moved into the secure store here, once.
 */
export async function loadStoredSession(): Promise<Session | null> {
  if (!autologinEnabled()) {
    // Whatever a refused delete or an earlier version left behind must not sign the user in
    // against their choice; this start shows the login screen.
    await forgetRememberedLogin();
    return null;
  }
  const stored = readLocalJson(sessionKey);
  const entry = isObject(stored) ? stored : {};
  const user = isObject(entry.user) ? (entry.user as ServiceUser) : undefined;

  let token: string | null = null;
  const legacyToken = entry.token;
  if ((typeof legacyToken === "string" || typeof legacyToken === "number") && legacyToken !== "") {
    token = String(legacyToken);
    await secureSet(secureTokenKey, token);
    writeLocal(sessionKey, JSON.stringify({ user: entry.user }));
  }

  if (readLocal(legacyCredentialsKey) !== null) {
    const credentials = readCredentials(readLocalJson(legacyCredentialsKey));
    if (credentials) await secureSet(secureCredentialsKey, JSON.stringify(credentials));
    removeLocal(legacyCredentialsKey);
  }

  token ??= (await secureGet(secureTokenKey)) ?? "";
  if (token === "" && !user) return null;
  return user ? { token, user } : { token };
}

let preloaded: Promise<Session | null> | null = null;

/**
 * Starts reading the stored session right away, before the first render, so the answer is on
 * its way while the page builds; the session hook takes it instead of asking again.
 */
export function preloadStoredSession(): void {
  preloaded ??= loadStoredSession();
}

/** The preloaded read if one was started (each is used once), otherwise a fresh one. */
export function takeStoredSession(): Promise<Session | null> {
  const early = preloaded;
  preloaded = null;
  return early ?? loadStoredSession();
}

/**
 * Logs in and, unless automatic login is switched off, stores the session for the next start;
 * fails with a message to show.
 */
export async function login(loginName: string, password: string): Promise<Session> {
  const ident = loginName.trim();
  const response = await serviceLogin(ident, password);
  const user: ServiceUser = response.user ?? { name: ident };
  const session: Session = { token: response.token, user };
  if (!autologinEnabled()) {
    // The session serves this run only; the host gets its token from the session effect.
    await forgetRememberedLogin();
    return session;
  }
  writeLocal(sessionKey, JSON.stringify({ user }));
  await Promise.all([
    secureSet(secureTokenKey, session.token),
    secureSet(secureCredentialsKey, JSON.stringify({ ident, password })),
  ]);
  return session;
}

/** Logs in again with the remembered credentials; null when there are none or they fail. */
export async function reloginWithRememberedCredentials(): Promise<Session | null> {
  // With automatic login off an expired token means asking for the password again, even if a
  // refused delete left credentials behind.
  if (!autologinEnabled()) return null;
  const text = await secureGet(secureCredentialsKey);
  if (text === null) return null;
  let credentials: { ident: string; password: string } | null;
  try {
    credentials = readCredentials(JSON.parse(text));
  } catch {
    return null;
  }
  if (!credentials) return null;
  try {
    return await login(credentials.ident, credentials.password);
  } catch {
    return null;
  }
}

/**
 * Removes everything that could sign the user in at the next start, leaving the current run's
 * session and the host's token alone.
 */
export async function forgetRememberedLogin(): Promise<void> {
  removeLocal(sessionKey);
  removeLocal(legacyCredentialsKey);
  await Promise.all([secureDelete(secureTokenKey), secureDelete(secureCredentialsKey)]);
}

/**
 * Keeps the current session for the next start after automatic login was switched back on. The
 * password was never kept while it was off, so the silent re-login returns only with the next
 * login by password.
 */
export async function rememberSession(session: Session): Promise<void> {
  writeLocal(sessionKey, JSON.stringify({ user: session.user }));
  await secureSet(secureTokenKey, session.token);
}

/** Forgets everything the login stored, here and in the host. */
export async function clearStoredSession(): Promise<void> {
  removeLocal(sessionKey);
  removeLocal(legacyCredentialsKey);
  await Promise.all([
    secureDelete(secureTokenKey),
    secureDelete(secureCredentialsKey),
    setHostAuthToken(""),
  ]);
}

/** The login form's error text for a failure value. */
export function loginFailureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  return "Ошибка входа.";
}
