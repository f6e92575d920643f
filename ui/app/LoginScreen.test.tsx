import { render, screen } from "@testing-library/react";
import { expect, it, vi } from "vitest";
import { LoginScreen, type LoginScreenProps } from "./LoginScreen";

function form(overrides: Partial<LoginScreenProps["form"]> = {}): LoginScreenProps["form"] {
  return {
    loginName: "",
    password: "",
    passwordVisible: false,
    busy: false,
    loginError: null,
    setLoginName: vi.fn(),
    setPassword: vi.fn(),
    togglePasswordVisible: vi.fn(),
    submitLogin: vi.fn(async () => undefined),
    startGuestPreview: vi.fn(),
    ...overrides,
  };
}

it("shows the card's elements from top to bottom", () => {
  const { container } = render(
    <LoginScreen
      theme="dark"
      onToggleTheme={() => undefined}
      form={form({ loginError: "Ошибка" })}
    />,
  );
  const card = container.querySelector("form.tg-auth-card")!;
  expect(container.querySelector(".tg-auth-screen")).toContainElement(card as HTMLElement);
  expect([...card.children].map((child) => child.className)).toEqual([
    "tg-brand-tile tg-auth-logo",
    "tg-auth-title",
    "tg-auth-sub",
    "tg-auth-error",
    "tg-auth-field",
    "tg-auth-field",
    "tg-btn-primary",
    "tg-link-btn",
  ]);
  const logo = screen.getByAltText("KIVO");
  expect(logo).toHaveAttribute("src", "/kivo_mark_light.png");
  expect(logo).toHaveAttribute("width", "58");
  expect(container.querySelector(".tg-auth-logo")).toHaveStyle({ width: "68px", height: "68px" });
  expect(screen.getByText("KIVO Messenger")).toHaveClass("tg-auth-title");
  expect(screen.getByText("Вход через ваш единый аккаунт на сайте")).toHaveClass("tg-auth-sub");
  const name = screen.getByLabelText("Email, никнейм или телефон");
  expect(name).toHaveAttribute("autocomplete", "username");
  expect(name.getAttribute("placeholder")).toMatch(/, @nick или \+7\.\.\.$/);
  const password = screen.getByLabelText("Пароль");
  expect(password).toHaveAttribute("autocomplete", "current-password");
  expect(password).toHaveAttribute("placeholder", "Введите пароль");
  expect(password.parentElement).toHaveClass("tg-pass-wrap");
  expect(screen.getByTitle("Показать пароль")).toHaveClass("tg-eye-btn");
  expect(screen.getByTitle("Светлая тема")).toHaveClass("tg-icon-btn", "tg-auth-theme-toggle");
});

it.each([
  ["dark", "Светлая тема", "lucide-sun"],
  ["light", "Тёмная тема", "lucide-moon"],
] as const)("in the %s theme offers %s", (theme, title, icon) => {
  render(<LoginScreen theme={theme} onToggleTheme={() => undefined} form={form()} />);
  expect(screen.getByTitle(title).querySelector("svg")).toHaveClass(icon);
});

it("leaves the error box out without an error", () => {
  const { container } = render(
    <LoginScreen theme="dark" onToggleTheme={() => undefined} form={form()} />,
  );
  expect(container.querySelector(".tg-auth-error")).not.toBeInTheDocument();
});
