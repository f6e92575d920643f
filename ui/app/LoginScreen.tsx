import { useId } from "react";
import { Eye, EyeOff, Moon, Sun } from "lucide-react";
import { BrandMark } from "../controls/BrandMark";
import { ErrorBox } from "../controls/ErrorBox";
import type { Theme } from "./theme";
import type { SessionState } from "../service/useSession";

export interface LoginScreenProps {
  /** The login field takes the focus: the screen follows a logout, which took it away. */
  focusLogin?: boolean;
  theme: Theme;
  onToggleTheme: () => void;
  form: Pick<
    SessionState,
    | "loginName"
    | "password"
    | "passwordVisible"
    | "busy"
    | "loginError"
    | "setLoginName"
    | "setPassword"
    | "togglePasswordVisible"
    | "submitLogin"
    | "startGuestPreview"
  >;
}

export function LoginScreen({ focusLogin = false, theme, onToggleTheme, form }: LoginScreenProps) {
  const dark = theme === "dark";
  const nameId = useId();
  const passwordId = useId();
  return (
    <div className="tg-auth-screen">
      <button
        type="button"
        className="tg-icon-btn tg-auth-theme-toggle"
        title={dark ? "Светлая тема" : "Тёмная тема"}
        onClick={onToggleTheme}
      >
        {dark ? <Sun size={19} /> : <Moon size={19} />}
      </button>
      <form
        className="tg-auth-card"
        onSubmit={(event) => {
          // A busy button stays focusable (aria-disabled), so its press must do nothing here.
          if (form.busy) event.preventDefault();
          else void form.submitLogin(event);
        }}
      >
        <BrandMark className="tg-auth-logo" size={58} tile={68} radius={16} />
        <div className="tg-auth-title">KIVO Messenger</div>
        <div className="tg-auth-sub">Вход через ваш единый аккаунт на сайте</div>
        <ErrorBox text={form.loginError} />
        <div className="tg-auth-field">
          <label className="tg-field-label" htmlFor={nameId}>
            Email, никнейм или телефон
          </label>
          <input
            id={nameId}
            className="tg-field-input"
            type="text"
            autoComplete="username"
            autoFocus={focusLogin}
            placeholder="name@example.com, @nick или +7..."
            value={form.loginName}
            onChange={(event) => form.setLoginName(event.target.value)}
          />
        </div>
        <div className="tg-auth-field">
          <label className="tg-field-label" htmlFor={passwordId}>
            Пароль
          </label>
          <div className="tg-pass-wrap">
            <input
              id={passwordId}
              className="tg-field-input"
              type={form.passwordVisible ? "text" : "password"}
              autoComplete="current-password"
              placeholder="Введите пароль"
              value={form.password}
              onChange={(event) => form.setPassword(event.target.value)}
            />
            <button
              type="button"
              className="tg-eye-btn"
              title={form.passwordVisible ? "Скрыть пароль" : "Показать пароль"}
              onClick={form.togglePasswordVisible}
            >
              {form.passwordVisible ? <EyeOff size={17} /> : <Eye size={17} />}
            </button>
          </div>
        </div>
        <button type="submit" className="tg-btn-primary" aria-disabled={form.busy}>
          {form.busy ? "Вход..." : "Войти"}
        </button>
        <button type="button" className="tg-link-btn" onClick={form.startGuestPreview}>
          Открыть предпросмотр интерфейса без входа
        </button>
      </form>
    </div>
  );
}
