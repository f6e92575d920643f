import { member, nonEmptyText, isObject, serviceRequest, url, type JsonObject } from "./request";

export interface ServiceUser extends JsonObject {
  name?: unknown;
  username?: unknown;
  email?: unknown;
}

export interface LoginResponse {
  token: string;
  user: ServiceUser | null;
}

export const emptyLoginText = "Введите логин (email, ник или телефон) и пароль.";

export async function login(loginName: string, password: string): Promise<LoginResponse> {
  const email = loginName.trim();
  if (email === "" || password === "") throw new Error(emptyLoginText);
  const result = await serviceRequest("POST", url("/api/auth/login"), null, { email, password });
  const token = member(result.data, "token");
  const user = member(result.data, "user");
  const hasToken = token !== undefined && token !== null;
  const hasUser = user !== undefined && user !== null;
  if (result.ok && (hasToken || hasUser)) {
    return {
      token: hasToken ? String(token) : "",
      user: isObject(user) ? (user as ServiceUser) : null,
    };
  }
  const message =
    nonEmptyText(member(result.data, "message")) ?? nonEmptyText(member(result.data, "detail"));
  if (message === "Invalid credentials") throw new Error("Неверный логин или пароль.");
  throw new Error(message ?? `Ошибка входа (код ${result.status}). Проверьте логин и пароль.`);
}
