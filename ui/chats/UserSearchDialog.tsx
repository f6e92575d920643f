import type { UserSummary } from "../service/conversations";
import { Dialog } from "../controls/Dialog";

function text(value: unknown): string {
  return typeof value === "string" || typeof value === "number" ? String(value) : "";
}

export function userTitle(user: UserSummary): string {
  return text(user.display_name) || text(user.name) || "Пользователь";
}

export function userHandle(user: UserSummary): string {
  const handle = text(user.nickname) || text(user.username);
  return handle ? `@${handle}` : "";
}

export interface UserSearchDialogProps {
  query: string;
  results: UserSummary[];
  onQueryChange: (query: string) => void;
  onSearch: () => void;
  onClose: () => void;
}

export function UserSearchDialog({
  query,
  results,
  onQueryChange,
  onSearch,
  onClose,
}: UserSearchDialogProps) {
  return (
    <Dialog title="Найти собеседника" onClose={onClose}>
      <div className="tg-user-search-row">
        <input
          className="tg-field-input"
          placeholder="Телефон, @никнейм или имя"
          value={query}
          autoFocus
          onChange={(event) => onQueryChange(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") onSearch();
          }}
        />
        <button type="button" className="tg-btn-primary" onClick={onSearch}>
          Найти
        </button>
      </div>
      {results.length > 0 && (
        <div className="tg-user-search-results">
          {results.map((user, i) => (
            <div key={i} className="tg-star-card">
              <div>
                <div className="tg-star-name">{userTitle(user)}</div>
                <div className="tg-star-desc">{userHandle(user)}</div>
              </div>
            </div>
          ))}
        </div>
      )}
    </Dialog>
  );
}
