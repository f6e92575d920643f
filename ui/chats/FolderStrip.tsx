import { memo, type MouseEvent } from "react";
import { BellOff, Plus } from "lucide-react";
import type { Folder } from "../service/conversations";
import { moveInTabList, tabProps } from "../controls/tabs";
import { BUILT_IN_TABS } from "./chatFilters";

export interface FolderStripProps {
  folders: Folder[];
  selectedTab: string;
  mutedFolders: string[];
  unreadCount: (tab: string) => number;
  canEdit: boolean;
  onSelect: (tab: string) => void;
  onFolderMenu: (event: MouseEvent, folder: Folder) => void;
  onNewFolder: () => void;
}

function Badge({ count }: { count: number }) {
  return count > 0 ? <span className="tg-folder-tab-badge">{count}</span> : null;
}

// Memoised: its badges count over every conversation, and a keystroke in the search field changes
// none of its props.
export const FolderStrip = memo(function FolderStrip(props: FolderStripProps) {
  const { folders, selectedTab, mutedFolders, unreadCount, canEdit, onSelect } = props;
  const tabClass = (id: string) => (id === selectedTab ? "tg-folder-tab active" : "tg-folder-tab");
  const ids = [...BUILT_IN_TABS.map((tab) => tab.id), ...folders.map((folder) => folder.id)];
  const stop = ids.includes(selectedTab) ? selectedTab : ids[0];
  const tabAttrs = (id: string) => tabProps(id === selectedTab, id === stop);
  return (
    <div className="tg-folders-strip">
      <div className="tg-tab-row" role="tablist" aria-label="Папки" onKeyDown={moveInTabList}>
        {BUILT_IN_TABS.map((tab) => (
          <button
            type="button"
            key={tab.id}
            {...tabAttrs(tab.id)}
            className={tabClass(tab.id)}
            onClick={() => onSelect(tab.id)}
          >
            {tab.label}
            <Badge count={unreadCount(tab.id)} />
          </button>
        ))}
        {folders.map((folder) => {
          const muted = mutedFolders.includes(folder.id);
          return (
            <button
              type="button"
              key={folder.id}
              {...tabAttrs(folder.id)}
              className={tabClass(folder.id)}
              title="ПКМ: переименовать, удалить или тихий режим"
              onClick={() => onSelect(folder.id)}
              onContextMenu={(event) => props.onFolderMenu(event, folder)}
            >
              {muted && <BellOff size={11} />}
              {folder.name}
              {!muted && <Badge count={unreadCount(folder.id)} />}
            </button>
          );
        })}
      </div>
      {canEdit && (
        <button
          type="button"
          className="tg-folder-tab"
          title="Создать папку"
          onClick={props.onNewFolder}
        >
          <Plus size={15} />
        </button>
      )}
    </div>
  );
});
