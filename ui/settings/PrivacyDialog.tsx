import { Dialog } from "../controls/Dialog";

export interface PrivacyDialogProps {
  autologin: boolean;
  onAutologinChange: (on: boolean) => void;
  onLogout: () => void;
  onClose: () => void;
}

export function PrivacyDialog(props: PrivacyDialogProps) {
  return (
    <Dialog
      title="Приватность и сохранность"
      onClose={props.onClose}
      className="tg-settings-modal"
      actions={
        <>
          <button
            type="button"
            className="tg-btn-secondary tg-settings-danger"
            onClick={props.onLogout}
          >
            Завершить сессию и выйти
          </button>
          <button type="button" className="tg-btn-primary" onClick={props.onClose}>
            Закрыть
          </button>
        </>
      }
    >
      <label className="tg-check-row">
        <input
          type="checkbox"
          checked={props.autologin}
          onChange={(event) => props.onAutologinChange(event.target.checked)}
        />
        Сохранять сессию для автоматического входа
      </label>
      <div className="tg-star-card tg-settings-card">
        <div className="tg-settings-card-text">
          <div className="tg-star-name">Локальные данные и кэш</div>
          <div className="tg-star-desc">
            Пароль и токен хранятся только на этом устройстве. Вы можете в любой момент сбросить
            сессию или локальные шаблоны.
          </div>
        </div>
      </div>
    </Dialog>
  );
}
