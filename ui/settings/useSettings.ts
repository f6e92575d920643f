import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { failureText } from "../service/request";
import { fetchDevices, revokeDevice, type Device } from "../service/devices";
import {
  autologinEnabled,
  autologinKey,
  notifDesktopKey,
  notifPreviewKey,
  notifSoundKey,
  readSwitch,
  writeSwitch,
} from "../platform/storage";

export type SettingsDialog = "notifications" | "devices" | "privacy" | "profile";
export type SwitchName = "sound" | "desktop" | "preview" | "autologin";
export type Switches = Record<SwitchName, boolean>;

const switchKeys: Record<SwitchName, string> = {
  sound: notifSoundKey,
  desktop: notifDesktopKey,
  preview: notifPreviewKey,
  autologin: autologinKey,
};

function readSwitches(): Switches {
  return {
    sound: readSwitch(notifSoundKey),
    desktop: readSwitch(notifDesktopKey),
    preview: readSwitch(notifPreviewKey),
    autologin: autologinEnabled(),
  };
}

/** The id a device is revoked by, or null when its record has none it could be addressed by. */
export function deviceIdOf(device: Device): string | null {
  const id = device.device_id;
  if (typeof id === "string") return id === "" ? null : id;
  if (typeof id === "number" && Number.isFinite(id)) return String(id);
  return null;
}

export interface Settings {
  switches: Switches;
  setSwitch: (name: SwitchName, on: boolean) => void;
  /** The settings dialog on screen, if any; opening one replaces another. */
  dialog: SettingsDialog | null;
  openDialog: (dialog: SettingsDialog) => void;
  closeDialog: () => void;
  devices: Device[];
  /** Why the last disconnect did not happen; cleared by the next opening or success. */
  deviceError: string | null;
  disconnectDevice: (deviceId: string) => Promise<void>;
  /** Back to the logged-out state: no dialog, no device list of the previous account. */
  reset: () => void;
}

/**
 * The user's preferences and the settings dialogs' state. The switches are read from storage
 * once and written at every change, so they survive restarts and logout alike.
 */
export function useSettings(token: string | null | undefined): Settings {
  const [switches, setSwitches] = useState(readSwitches);
  const [dialog, setDialog] = useState<SettingsDialog | null>(null);
  const [devices, setDevices] = useState<Device[]>([]);
  const [deviceError, setDeviceError] = useState<string | null>(null);

  // Callbacks run after renders, so they read the session's current token, not the one they
  // were created with.
  const tokenRef = useRef(token);
  useLayoutEffect(() => {
    tokenRef.current = token;
  });
  // The list as the latest answer or removal left it, ahead of the render that shows it: a
  // disconnect that fails just after another one succeeded must see the removal.
  const devicesRef = useRef(devices);
  const replaceDevices = useCallback((list: Device[]) => {
    devicesRef.current = list;
    setDevices(list);
  }, []);
  // Only the newest list request may fill the list, and none started before a reset: an answer
  // for the previous account must not appear under the next one.
  const listRequest = useRef(0);
  const generation = useRef(0);

  const setSwitch = useCallback((name: SwitchName, on: boolean) => {
    writeSwitch(switchKeys[name], on);
    setSwitches((current) => ({ ...current, [name]: on }));
  }, []);

  const openDialog = useCallback(
    (next: SettingsDialog) => {
      setDialog(next);
      if (next !== "devices") return;
      setDeviceError(null);
      const current = tokenRef.current;
      if (!current) return;
      const request = ++listRequest.current;
      fetchDevices(current).then(
        (list) => {
          if (request === listRequest.current) replaceDevices(list);
        },
        () => {
          // The host command failed: the list the dialog holds stays as it is.
        },
      );
    },
    [replaceDevices],
  );

  const closeDialog = useCallback(() => setDialog(null), []);

  const disconnectDevice = useCallback(
    async (deviceId: string) => {
      const current = tokenRef.current;
      if (!current) return;
      const started = generation.current;
      try {
        await revokeDevice(current, deviceId);
      } catch (failure) {
        // A refused disconnect must not look done: the device stays and the dialog says why. A
        // second press that lost the race to a successful first one has nothing left to explain.
        const stillListed = devicesRef.current.some((device) => deviceIdOf(device) === deviceId);
        if (started === generation.current && stillListed) {
          setDeviceError(`Устройство не отключено: ${failureText(failure)}`);
        }
        return;
      }
      if (started !== generation.current) return;
      setDeviceError(null);
      replaceDevices(devicesRef.current.filter((device) => deviceIdOf(device) !== deviceId));
    },
    [replaceDevices],
  );

  const reset = useCallback(() => {
    generation.current += 1;
    listRequest.current += 1;
    setDialog(null);
    replaceDevices([]);
    setDeviceError(null);
  }, [replaceDevices]);

  return {
    switches,
    setSwitch,
    dialog,
    openDialog,
    closeDialog,
    devices,
    deviceError,
    disconnectDevice,
    reset,
  };
}
