import { listFrom, seg, serviceRequest, url, write, type Id, type JsonObject } from "./request";

export interface Device extends JsonObject {
  device_id?: unknown;
  device_name?: unknown;
  last_seen_at?: unknown;
}

export async function fetchDevices(token: string | null | undefined): Promise<Device[]> {
  const result = await serviceRequest("GET", url("/v2/comm/devices"), token);
  return result.ok ? listFrom<Device>(result.data, "devices", "items") : [];
}

/** Rejects when the service refuses: a device that is still connected must not look disconnected. */
export async function revokeDevice(token: string | null | undefined, deviceId: Id): Promise<void> {
  await write("DELETE", `/v2/comm/devices/${seg(deviceId)}`, token);
}
