import { LogOut, RefreshCw, User } from "lucide-react";
import type { ServiceUser } from "../service/auth";
import { BrandMark } from "../controls/BrandMark";
import { Dialog } from "../controls/Dialog";
import type { UpdateChannel } from "../platform/config";
import type { UpdateCheckResult } from "../service/update";

export interface ProfileDialogProps {
  /** False in the guest preview. */
  loggedIn: boolean;
  user?: ServiceUser;
  clientVersion: string;
  /** The last update check's answer; null until one has finished. */
  update: UpdateCheckResult | null;
  updateChannel: UpdateChannel;
  onLogout: () => void;
  onCheckUpdates: () => void;
  onClose: () => void;
}

function text(value: unknown): string | null {
  return typeof value === "string" && value.trim() !== "" ? value : null;
}

export function accountLines(loggedIn: boolean, user?: ServiceUser): [string, string] {
  if (!loggedIn) {
    return [
      "Гостевой предпросмотр",
      "Войдите под своим аккаунтом (email, ник или телефон), чтобы загрузить ваши чаты.",
    ];
  }
  return [
    text(user?.name) ?? text(user?.username) ?? "Аккаунт KIVO",
    text(user?.email) ?? "Выполнен вход через единый аккаунт сайта",
  ];
}

// A copy that the package manager or nobody updates must never offer to replace itself.
const channelNotes: Record<UpdateChannel, string | null> = {
  self: null,
  package: "Обновления приходят через менеджер пакетов системы.",
  off: "Самообновление в этой сборке выключено.",
};

/** Who is logged in and the state of the client's version, with logout and the update actions. */
export function ProfileDialog(props: ProfileDialogProps) {
  const { update, updateChannel } = props;
  const [name, desc] = accountLines(props.loggedIn, props.user);
  const hasUpdate = update?.hasClientUpdate === true;
  const install = hasUpdate && updateChannel === "self" ? update.installUpdate : undefined;
  const channelNote = channelNotes[updateChannel];
  const runInstall = () => {
    // A failed installation leaves the copy as it was; there is nothing to show for it here.
    install?.().catch(() => undefined);
  };
  return (
    <Dialog
      title="Профиль и обновления"
      icon={<BrandMark size={26} radius={6} className="tg-profile-mark" />}
      onClose={props.onClose}
      className="tg-settings-modal tg-profile-modal"
      actions={
        <>
          <button
            type="button"
            className="tg-btn-secondary tg-settings-logout"
            onClick={props.onLogout}
          >
            <LogOut size={14} />
            {props.loggedIn ? "Выйти из аккаунта" : "Перейти ко входу"}
          </button>
          {install ? (
            <button type="button" className="tg-btn-primary" onClick={runInstall}>
              {"Установить v" + (update?.latestClientVersion ?? "")}
            </button>
          ) : (
            <button type="button" className="tg-btn-primary" onClick={props.onCheckUpdates}>
              Проверить обновления
            </button>
          )}
        </>
      }
    >
      <div className="tg-star-card tg-settings-card tg-profile-account">
        <span className="tg-star-icon">
          <User size={18} />
        </span>
        <div className="tg-settings-card-text">
          <div className="tg-star-name">{name}</div>
          <div className="tg-star-desc">{desc}</div>
        </div>
      </div>
      <div className="tg-star-card tg-settings-card tg-profile-update">
        <span className="tg-star-icon">
          <RefreshCw size={18} />
        </span>
        <div className="tg-settings-card-text">
          <div className="tg-star-name">{"Обновление клиента • v" + props.clientVersion}</div>
          {/* A build without self-update checks nothing, so it cannot claim to be current. */}
          {(hasUpdate || updateChannel !== "off") && (
            <div className="tg-star-desc">
              {hasUpdate
                ? `Доступна новая версия клиента ${update.latestClientVersion}!`
                : "Установлена актуальная версия клиента."}
            </div>
          )}
          {channelNote && <div className="tg-star-desc tg-update-channel">{channelNote}</div>}
        </div>
      </div>
    </Dialog>
  );
}
