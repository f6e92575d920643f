import { Search } from "lucide-react";

export function SearchField({
  query,
  onChange,
}: {
  query: string;
  onChange: (query: string) => void;
}) {
  return (
    <div className="tg-search-bar">
      <label className="tg-search-input-wrap">
        <Search size={15} color="#7f91a4" />
        <input
          className="tg-search-input"
          aria-label="Поиск по чатам"
          placeholder="Поиск"
          // The layout appears after logging in (or restoring a session): the search is the
          // first useful place for the focus, which the login form took away with it.
          autoFocus
          value={query}
          onChange={(event) => onChange(event.target.value)}
        />
      </label>
    </div>
  );
}
