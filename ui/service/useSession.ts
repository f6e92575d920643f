import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import {
  clearStoredSession,
  forgetRememberedLogin,
  rememberSession,
  takeStoredSession,
  login,
  loginFailureText,
  reloginWithRememberedCredentials,
  sessionExpiredText,
  type Session,
} from "./session";

export interface SessionOptions {
  /** Returns the other areas to their logged-out state (chat list, groups, dialogs…). */
  onSignedOut?: () => void;
}

export interface SessionState {
  restoring: boolean;
  session: Session | null;
  guestPreview: boolean;
  loginName: string;
  password: string;
  passwordVisible: boolean;
  busy: boolean;
  loginError: string | null;
  setLoginName: (value: string) => void;
  setPassword: (value: string) => void;
  togglePasswordVisible: () => void;
  submitLogin: (event?: FormEvent) => Promise<void>;
  startGuestPreview: () => void;
  logout: () => Promise<void>;
  /** Called by the conversation refresh when the service rejected this session's token. */
  handleUnauthorized: (rejected: Session) => Promise<void>;
  /** Called by the conversation refresh after a list was loaded with this session. */
  noteConversationsLoaded: (loaded: Session) => void;
  /**
   * Follows a change of the automatic-login switch (already written to storage): off forgets
   * the stored login at once, on stores the current session again. This run stays logged in.
   */
  applyAutologin: (on: boolean) => Promise<void>;
}

export function useSession({ onSignedOut }: SessionOptions = {}): SessionState {
  const [restoring, setRestoring] = useState(true);
  const [session, setSessionState] = useState<Session | null>(null);
  const [guestPreview, setGuestPreview] = useState(false);
  const [loginName, setLoginName] = useState("");
  const [password, setPassword] = useState("");
  const [passwordVisible, setPasswordVisible] = useState(false);
  const [busy, setBusy] = useState(false);
  const [loginError, setLoginError] = useState<string | null>(null);

  // Answers arrive after re-renders, so the decisions below compare against the latest values.
  const current = useRef<Session | null>(null);
  const reloginRunning = useRef(false);
  // The session an automatic re-login produced, until a list has been loaded with it: if the
  // service rejects that one too, the credentials are no good and we stop instead of looping.
  const unconfirmedRelogin = useRef<Session | null>(null);
  const restoreStarted = useRef(false);
  const signedOut = useRef(onSignedOut);
  useEffect(() => {
    signedOut.current = onSignedOut;
  }, [onSignedOut]);

  const setSession = useCallback((next: Session | null) => {
    current.current = next;
    setSessionState(next);
  }, []);

  useEffect(() => {
    if (restoreStarted.current) return;
    restoreStarted.current = true;
    void takeStoredSession().then((stored) => {
      setSession(stored);
      setRestoring(false);
    });
  }, [setSession]);

  const submitLogin = useCallback(
    async (event?: FormEvent) => {
      event?.preventDefault();
      setLoginError(null);
      setBusy(true);
      try {
        const fresh = await login(loginName, password);
        unconfirmedRelogin.current = null;
        setSession(fresh);
        setGuestPreview(false);
      } catch (failure) {
        setLoginError(loginFailureText(failure));
      } finally {
        setBusy(false);
      }
    },
    [loginName, password, setSession],
  );

  const signOut = useCallback(
    async (errorText: string | null) => {
      await clearStoredSession();
      unconfirmedRelogin.current = null;
      setSession(null);
      setGuestPreview(false);
      setPassword("");
      setPasswordVisible(false);
      if (errorText !== null) setLoginError(errorText);
      signedOut.current?.();
    },
    [setSession],
  );

  const logout = useCallback(() => signOut(null), [signOut]);

  const handleUnauthorized = useCallback(
    async (rejected: Session) => {
      if (rejected !== current.current || reloginRunning.current) return;
      if (unconfirmedRelogin.current === rejected) {
        await signOut(sessionExpiredText);
        return;
      }
      reloginRunning.current = true;
      const fresh = await reloginWithRememberedCredentials();
      reloginRunning.current = false;
      // The user may have logged out or in while we were waiting; their choice stands.
      if (current.current !== rejected) return;
      if (fresh) {
        unconfirmedRelogin.current = fresh;
        setSession(fresh);
      } else {
        await signOut(sessionExpiredText);
      }
    },
    [setSession, signOut],
  );

  const noteConversationsLoaded = useCallback((loaded: Session) => {
    if (unconfirmedRelogin.current === loaded) unconfirmedRelogin.current = null;
  }, []);

  const applyAutologin = useCallback(async (on: boolean) => {
    if (!on) {
      await forgetRememberedLogin();
      return;
    }
    const active = current.current;
    if (active) await rememberSession(active);
  }, []);

  return {
    restoring,
    session,
    guestPreview,
    loginName,
    password,
    passwordVisible,
    busy,
    loginError,
    setLoginName,
    setPassword,
    togglePasswordVisible: useCallback(() => setPasswordVisible((shown) => !shown), []),
    submitLogin,
    startGuestPreview: useCallback(() => setGuestPreview(true), []),
    logout,
    handleUnauthorized,
    noteConversationsLoaded,
    applyAutologin,
  };
}
