import { Dialog } from "../controls/Dialog";
import type { SwitchName, Switches } from "./useSettings";

export interface NotificationDialogProps {
  switches: Switches;
  onSwitch: (name: SwitchName, on: boolean) => void;
  mutedFolderCount: number;
  onClose: () => void;
}

const rows: [SwitchName, string][] = [
  ["sound", "Звук входящих сообщений"],
  ["desktop", "Системные уведомления на экране"],
  ["preview", "Показывать текст сообщения в уведомлении"],
];

/** Each change is stored as it is made; there is no separate save step. */
export function NotificationDialog(props: NotificationDialogProps) {
  return (
    <Dialog
      title="Уведомления"
      onClose={props.onClose}
      className="tg-settings-modal"
      actions={
        <button type="button" className="tg-btn-primary" onClick={props.onClose}>
          Готово
        </button>
      }
    >
      {rows.map(([name, label]) => (
        <label className="tg-check-row" key={name}>
          <input
            type="checkbox"
            checked={props.switches[name]}
            onChange={(event) => props.onSwitch(name, event.target.checked)}
          />
          {label}
        </label>
      ))}
      <div className="tg-settings-note">{"Заглушённых папок: " + props.mutedFolderCount}</div>
    </Dialog>
  );
}
