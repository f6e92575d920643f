import { afterEach, expect, it } from "vitest";
import * as config from "./config";

afterEach(() => {
  config.loadHostConfig();
});

it("takes the service and version from the host", () => {
  window.kivoHost = {
    invoke: () => Promise.resolve(null),
    serviceBaseUrl: "https://127.0.0.1:9443/",
    clientVersion: "0.2.0-beta.1",
  };
  config.loadHostConfig();
  expect([config.serviceBaseUrl, config.clientVersion]).toEqual([
    "https://127.0.0.1:9443",
    "0.2.0-beta.1",
  ]);
});

it.each([
  ["no host", undefined],
  [
    "a host with empty values",
    { invoke: () => Promise.resolve(null), serviceBaseUrl: "", clientVersion: "" },
  ],
])("falls back to the build defaults with %s", (_label, host) => {
  window.kivoHost = host;
  config.loadHostConfig();
  expect([config.serviceBaseUrl, config.clientVersion]).toEqual([
    "https://127.0.0.1:8443",
    "0.1.0",
  ]);
});
