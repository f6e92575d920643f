import type { CatalogueEntry, GroupKind, GroupVisibility } from "../service/groups";
import { Dialog } from "../controls/Dialog";
import { ErrorBox } from "../controls/ErrorBox";
import type { GroupChoice } from "./chatListModel";
import { catalogueEntryId } from "./useGroupDialogs";

export interface CreateGroupDialogProps {
  title: string;
  choice: GroupChoice;
  error: string | null;
  onTitleChange: (title: string) => void;
  onChoiceChange: (choice: GroupChoice) => void;
  onCreate: () => void;
  onClose: () => void;
}

export function CreateGroupDialog(props: CreateGroupDialogProps) {
  const { choice } = props;
  return (
    <Dialog
      title="Новая группа или канал"
      onClose={props.onClose}
      actions={
        <>
          <button type="button" className="tg-btn-secondary" onClick={props.onClose}>
            Отмена
          </button>
          <button type="button" className="tg-btn-primary" onClick={props.onCreate}>
            Создать
          </button>
        </>
      }
    >
      <ErrorBox text={props.error} />
      <input
        className="tg-field-input"
        placeholder="Название"
        value={props.title}
        autoFocus
        onChange={(event) => props.onTitleChange(event.target.value)}
      />
      <select
        className="tg-field-input"
        aria-label="Тип"
        value={choice.kind}
        onChange={(event) =>
          props.onChoiceChange({ ...choice, kind: event.target.value as GroupKind })
        }
      >
        <option value="group">Группа</option>
        <option value="channel">Канал</option>
      </select>
      <select
        className="tg-field-input"
        aria-label="Видимость"
        value={choice.visibility}
        onChange={(event) =>
          props.onChoiceChange({ ...choice, visibility: event.target.value as GroupVisibility })
        }
      >
        <option value="private">Закрытая (по приглашению)</option>
        <option value="open">Открытая (в каталоге)</option>
      </select>
    </Dialog>
  );
}

/** Only text and numbers are shown; anything else in a record counts as missing. */
function text(value: unknown): string {
  if (typeof value === "string") return value;
  return typeof value === "number" && Number.isFinite(value) ? String(value) : "";
}

function memberCount(value: unknown): number {
  const n = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  return typeof n === "number" && Number.isFinite(n) ? n : 0;
}

export function catalogueLine(entry: CatalogueEntry): string {
  return text(entry.description) || `${memberCount(entry.members_count)} участн.`;
}

export interface CatalogueDialogProps {
  entries: readonly CatalogueEntry[];
  error: string | null;
  /** What the service said of a join request that waits for approval. */
  notice?: string | null;
  onJoin: (entry: CatalogueEntry) => void;
  onClose: () => void;
}

export function CatalogueDialog({
  entries,
  error,
  notice = null,
  onJoin,
  onClose,
}: CatalogueDialogProps) {
  return (
    <Dialog title="Каталог групп и каналов" className="tg-catalogue-modal" onClose={onClose}>
      <ErrorBox text={error} />
      {notice && (
        <div className="tg-group-notice" role="status">
          {notice}
        </div>
      )}
      {entries.length === 0 ? (
        <div className="tg-catalogue-empty">Открытых групп пока нет</div>
      ) : (
        <div className="tg-catalogue-list">
          {entries.map((entry, i) => (
            <div key={i} className="tg-star-card tg-catalogue-card">
              <div className="tg-catalogue-text">
                <div className="tg-star-name">{text(entry.title)}</div>
                <div className="tg-star-desc">{catalogueLine(entry)}</div>
              </div>
              {entry.is_member !== true && catalogueEntryId(entry) !== null && (
                <button
                  type="button"
                  className="tg-btn-primary"
                  aria-label={`Вступить в группу «${text(entry.title)}»`}
                  onClick={() => onJoin(entry)}
                >
                  Вступить
                </button>
              )}
            </div>
          ))}
        </div>
      )}
    </Dialog>
  );
}
