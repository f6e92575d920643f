import type { ServiceUser } from "../service/auth";
import type { UpdateChannel } from "../platform/config";
import type { UpdateCheckResult } from "../service/update";
import type { Settings } from "./useSettings";
import { DeviceDialog } from "./DeviceDialog";
import { NotificationDialog } from "./NotificationDialog";
import { PrivacyDialog } from "./PrivacyDialog";
import { ProfileDialog } from "./ProfileDialog";
import "./settings.css";

export interface SettingsDialogsProps {
  settings: Settings;
  loggedIn: boolean;
  hasToken: boolean;
  user?: ServiceUser;
  mutedFolderCount: number;
  clientVersion: string;
  update: UpdateCheckResult | null;
  updateChannel: UpdateChannel;
  onLogout: () => void;
  onCheckUpdates: () => void;
  /** Told after the automatic-login switch has been stored with its new value. */
  onAutologinChange?: (on: boolean) => void;
}

/** The one settings dialog that is open, if any. */
export function SettingsDialogs(props: SettingsDialogsProps) {
  const { settings } = props;
  const close = settings.closeDialog;
  const logout = () => {
    close();
    props.onLogout();
  };
  switch (settings.dialog) {
    case "notifications":
      return (
        <NotificationDialog
          switches={settings.switches}
          onSwitch={settings.setSwitch}
          mutedFolderCount={props.mutedFolderCount}
          onClose={close}
        />
      );
    case "devices":
      return (
        <DeviceDialog
          devices={settings.devices}
          canDisconnect={props.hasToken}
          error={settings.deviceError}
          onDisconnect={(id) => void settings.disconnectDevice(id)}
          onClose={close}
        />
      );
    case "privacy":
      return (
        <PrivacyDialog
          autologin={settings.switches.autologin}
          onAutologinChange={(on) => {
            settings.setSwitch("autologin", on);
            props.onAutologinChange?.(on);
          }}
          onLogout={logout}
          onClose={close}
        />
      );
    case "profile":
      return (
        <ProfileDialog
          loggedIn={props.loggedIn}
          user={props.user}
          clientVersion={props.clientVersion}
          update={props.update}
          updateChannel={props.updateChannel}
          onLogout={logout}
          onCheckUpdates={props.onCheckUpdates}
          onClose={close}
        />
      );
    default:
      return null;
  }
}
