export interface KivoHost {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  readonly serviceBaseUrl: string;
  readonly clientVersion: string;
}

declare global {
  interface Window {
    kivoHost?: KivoHost;
  }
}

export function invokeCommand<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const host = window.kivoHost;
  if (!host) return Promise.reject("Мост к приложению недоступен");
  return host.invoke(name, args) as Promise<T>;
}
