import { Trash } from "lucide-react";
import { formatDateTime } from "../service/dateTime";
import type { Device } from "../service/devices";
import { Dialog } from "../controls/Dialog";
import { deviceIdOf } from "./useSettings";

export interface DeviceDialogProps {
  devices: readonly Device[];
  /** Without a token nothing can be disconnected, so no card offers it. */
  canDisconnect: boolean;
  error: string | null;
  onDisconnect: (deviceId: string) => void;
  onClose: () => void;
}

function deviceName(device: Device): string {
  const name = device.device_name;
  if (typeof name === "string" && name.trim() !== "") return name;
  if (typeof name === "number") return String(name);
  return "Устройство";
}

function lastSeen(device: Device): string {
  const seen = device.last_seen_at;
  if (typeof seen !== "string" || seen.trim() === "") return "Активно";
  const when = new Date(seen);
  // A date the web view cannot read is still the service's word; show it as it came.
  return Number.isNaN(when.getTime()) ? seen : formatDateTime(when);
}

export function deviceDescription(device: Device): string {
  const id = deviceIdOf(device);
  const shownId = id === null ? "не указан •" : `${id.slice(0, 12)}... •`;
  return `ID: ${shownId} ${lastSeen(device)}`;
}

export function DeviceDialog(props: DeviceDialogProps) {
  const { devices } = props;
  return (
    <Dialog
      title={`Мои устройства (${devices.length})`}
      onClose={props.onClose}
      className="tg-settings-modal tg-devices-modal"
    >
      {props.error && (
        <div className="tg-auth-error" role="alert">
          {props.error}
        </div>
      )}
      {devices.length === 0 ? (
        <div className="tg-settings-note tg-devices-current">
          Текущее устройство: KIVO Messenger (Desktop)
        </div>
      ) : (
        <div className="tg-devices-list">
          {devices.map((device, index) => {
            const id = deviceIdOf(device);
            return (
              <div
                className="tg-star-card tg-settings-card tg-device-card"
                key={`${id ?? "#"}:${index}`}
              >
                <div className="tg-settings-card-text">
                  <div className="tg-star-name">{deviceName(device)}</div>
                  <div className="tg-star-desc">{deviceDescription(device)}</div>
                </div>
                {props.canDisconnect && id !== null && (
                  <button
                    type="button"
                    className="tg-icon-btn"
                    title="Отключить устройство"
                    aria-label={`Отключить устройство «${deviceName(device)}»`}
                    onClick={() => props.onDisconnect(id)}
                  >
                    <Trash size={15} color="#ef4444" />
                  </button>
                )}
              </div>
            );
          })}
        </div>
      )}
    </Dialog>
  );
}
