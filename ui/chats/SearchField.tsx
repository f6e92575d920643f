import type { RefObject } from "react";
import { Search } from "lucide-react";

export function SearchField({
  query,
  onChange,
  inputRef,
}: {
  query: string;
  onChange: (query: string) => void;
  inputRef?: RefObject<HTMLInputElement | null>;
}) {
  return (
    <div className="tg-search-bar">
      <label className="tg-search-input-wrap">
        <Search size={15} color="#7f91a4" />
        <input
          ref={inputRef}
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
