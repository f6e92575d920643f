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

it.each([
  ["self", "self", "self"],
  ["package", "package", "package"],
  ["off", "off", "off"],
  ["an unknown value", "nightly", "off"],
  ["no value", undefined, "off"],
  ["a value of another type", 1, "off"],
])("takes the update channel from the host: %s", (_label, given, expected) => {
  const host = { invoke: () => Promise.resolve(null), serviceBaseUrl: "", clientVersion: "" };
  window.kivoHost = given === undefined ? host : { ...host, updateChannel: given as string };
  config.loadHostConfig();
  expect(config.updateChannel).toBe(expected);
});

it("forgets the channel when the host is gone", () => {
  window.kivoHost = {
    invoke: () => Promise.resolve(null),
    serviceBaseUrl: "",
    clientVersion: "",
    updateChannel: "self",
  };
  config.loadHostConfig();
  expect(config.updateChannel).toBe("self");
  window.kivoHost = undefined;
  config.loadHostConfig();
  expect(config.updateChannel).toBe("off");
});
