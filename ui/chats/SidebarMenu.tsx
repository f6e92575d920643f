import { useRef, type ComponentType, type ReactNode } from "react";
import {
  Bell,
  Bookmark,
  Compass,
  Laptop,
  LogOut,
  Moon,
  Shield,
  Sun,
  User,
  Users,
  type LucideProps,
} from "lucide-react";
import { moveInMenu, useEscape, useFocusInside } from "../controls/keyboard";

export interface SidebarMenuActions {
  onSaved: () => void;
  onNewGroup?: () => void;
  onCatalogue?: () => void;
  onNotifications?: () => void;
  onDevices?: () => void;
  onPrivacy?: () => void;
  onProfile?: () => void;
  onToggleTheme: () => void;
  onLogout: () => void;
}

export interface SidebarMenuProps extends SidebarMenuActions {
  connected: boolean;
  userName: string;
  theme: "dark" | "light";
  loggedIn: boolean;
  onClose: () => void;
}

function Entry({
  icon: Icon,
  text,
  danger,
  onClick,
}: {
  icon: ComponentType<LucideProps>;
  text: ReactNode;
  danger?: boolean;
  onClick: () => void;
}) {
  return (
    <button type="button" className={danger ? "tg-hm-item danger" : "tg-hm-item"} onClick={onClick}>
      <Icon size={16} />
      <span className="tg-hm-text">{text}</span>
    </button>
  );
}

export function SidebarMenu(props: SidebarMenuProps) {
  const { connected, userName, theme, loggedIn, onClose } = props;
  const menuRef = useRef<HTMLDivElement>(null);
  useEscape(onClose);
  useFocusInside(menuRef, ".tg-hm-item");
  // Every entry closes the menu first; entries whose dialogs do not exist yet only close it.
  const run = (action?: () => void) => () => {
    onClose();
    action?.();
  };
  return (
    <div
      className="tg-hamburger-menu"
      tabIndex={-1}
      ref={menuRef}
      onClick={(event) => event.stopPropagation()}
      onKeyDown={(event) => moveInMenu(event, ".tg-hm-item")}
    >
      <div className="tg-hm-status">
        {"● " + (connected ? "В сети" : "Подключение") + " • " + userName}
      </div>
      <Entry icon={Bookmark} text=" Избранное" onClick={run(props.onSaved)} />
      <Entry icon={Users} text=" Новая группа или канал" onClick={run(props.onNewGroup)} />
      <Entry icon={Compass} text=" Каталог групп и каналов" onClick={run(props.onCatalogue)} />
      <Entry icon={Bell} text=" Уведомления" onClick={run(props.onNotifications)} />
      <Entry icon={Laptop} text=" Мои устройства" onClick={run(props.onDevices)} />
      <Entry icon={Shield} text=" Приватность и сохранность" onClick={run(props.onPrivacy)} />
      <Entry icon={User} text=" Профиль и обновления" onClick={run(props.onProfile)} />
      <Entry
        icon={theme === "dark" ? Sun : Moon}
        text={theme === "dark" ? "Светлая тема" : "Тёмная тема"}
        onClick={run(props.onToggleTheme)}
      />
      <Entry
        icon={LogOut}
        text={loggedIn ? "Выйти из аккаунта" : "Войти в аккаунт"}
        danger
        onClick={run(props.onLogout)}
      />
    </div>
  );
}
