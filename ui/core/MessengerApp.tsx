import { useCallback, useEffect, useState, type MouseEvent } from "react";
import { serviceBaseUrl } from "./config";
import { setHostAuthToken } from "./host";
import { LoginScreen } from "./LoginScreen";
import type { Session } from "./session";
import { useTheme } from "./theme";
import { checkClientUpdate, type UpdateCheckResult } from "./update";
import { useSession } from "./useSession";

// The web view's own context menu would offer reload and inspect; the layout has its own menus.
function suppressContextMenu(event: MouseEvent) {
  event.preventDefault();
}

/** The root of the UI: owns all state through the area hooks and picks the screen. */
export function MessengerApp() {
  const [theme, toggleTheme] = useTheme();
  const [, setUpdateResult] = useState<UpdateCheckResult | null>(null);

  // Logging out, or losing the session for good, returns every area to its logged-out state.
  const resetAreas = useCallback(() => {
    // Area hooks add their resets here (chat list → placeholderChats, folders, groups, dialogs).
  }, []);
  const sessionState = useSession({ onSignedOut: resetAreas });
  const { session, guestPreview } = sessionState;

  // --- Conversation list area: its hook provides refreshConversations, the sidebar and the
  // chat pane. Until it is composed here, a refresh consists of the update check alone, which
  // is all a refresh does in guest preview.
  const refreshConversations = useCallback(
    (_current: Session | null) => checkClientUpdate(serviceBaseUrl).then(setUpdateResult),
    [],
  );

  // Every click in the layout closes every pointer menu and the sidebar menu.
  const closeMenus = useCallback(() => {
    // Area hooks close their menus here.
  }, []);

  // The session effect: hand the token over, reload the list, open the event stream. A new
  // session (login, automatic re-login) or leaving it tears the previous run down first.
  useEffect(() => {
    if (!session && !guestPreview) return;
    if (session?.token) void setHostAuthToken(session.token);
    void refreshConversations(session);
    // The event stream is opened here with session.token and closed in the cleanup.
  }, [session, guestPreview, refreshConversations]);

  if (sessionState.restoring) return null;

  if (!session && !guestPreview) {
    return <LoginScreen theme={theme} onToggleTheme={toggleTheme} form={sessionState} />;
  }

  return (
    <div className="tg-layout" onClick={closeMenus} onContextMenu={suppressContextMenu}>
      {/* Regions in order: sidebar (section.tg-sidebar), chat pane (main.tg-main), side panel
          (aside.tg-right-panel) while switched on, then dialogs, viewers and pointer menus. */}
    </div>
  );
}
