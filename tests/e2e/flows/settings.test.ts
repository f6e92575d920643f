import assert from "node:assert/strict";
import type { App } from "../harness/app.ts";
import { e2eTest } from "../harness/e2e.ts";

const ANNA = { ident: "anna@kivo.test", password: "kivo-anna-2026" };
const WEB_DEVICE = "Веб-версия (Firefox, Linux)";

async function fromSidebarMenu(app: App, entry: string): Promise<void> {
  await app.click('.tg-sidebar-head button[title="Меню"]');
  await app.click(".tg-hamburger-menu .tg-hm-item", entry);
  await app.element(".tg-modal");
}

e2eTest(
  import.meta.filename,
  "the device dialog disconnects a device in the service; the pill opens the profile dialog",
  async (e2e) => {
    const app = await e2e.launch();
    await app.element(".tg-auth-card");
    await e2e.logIn(ANNA.ident, ANNA.password);

    await fromSidebarMenu(app, "Мои устройства");
    await app.element(".tg-device-card .tg-star-name", WEB_DEVICE);
    const names = await app.texts(".tg-device-card .tg-star-name");
    const title = await app.element(".tg-modal-title", `Мои устройства (${names.length})`);
    assert.ok(title);
    const at = names.indexOf(WEB_DEVICE) + 1;
    await app.click(
      `.tg-devices-list > .tg-device-card:nth-child(${at}) button[title="Отключить устройство"]`,
    );
    await e2e.service.waitForRequest(
      "the device disconnected",
      (r) => r.method === "DELETE" && r.path === "/v2/comm/devices/d-anna-web" && r.status === 204,
    );
    await app.element(".tg-modal-title", `Мои устройства (${names.length - 1})`);
    assert.ok(!(await app.texts(".tg-device-card .tg-star-name")).includes(WEB_DEVICE));

    // The service itself no longer has it, whoever asks.
    const login = await e2e.service.api<{ token: string }>("POST", "/api/auth/login", undefined, {
      email: ANNA.ident,
      password: ANNA.password,
    });
    assert.equal(login.status, 200);
    const listed = await e2e.service.api<{ devices: { device_id: string }[] }>(
      "GET",
      "/v2/comm/devices",
      login.body.token,
    );
    const ids = listed.body.devices.map((d) => d.device_id);
    assert.ok(ids.includes("d-anna-phone"), ids.join(", "));
    assert.ok(!ids.includes("d-anna-web"), ids.join(", "));

    await app.click('.tg-modal button[aria-label="Закрыть"]');
    await app.click(".tg-conn-pill");
    await app.element(".tg-modal-title", "Профиль и обновления");
    await app.element(".tg-profile-account .tg-star-desc", ANNA.ident);
    await app.element(".tg-profile-update .tg-star-name", "Обновление клиента • v0.1.0");
  },
);
