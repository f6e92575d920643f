import { Dialog } from "../controls/Dialog";
import { ErrorBox } from "../controls/ErrorBox";
import { TopicFields } from "./TopicFields";
import type { GroupInfoActions, NewTopic } from "./groupModel";
import "./groups.css";

export interface CreateTopicDialogProps {
  error: string | null;
  newTopic: NewTopic;
  onChange: GroupInfoActions["changeNewTopic"];
  onCreate: () => void;
  onClose: () => void;
}

export function CreateTopicDialog({
  error,
  newTopic,
  onChange,
  onCreate,
  onClose,
}: CreateTopicDialogProps) {
  return (
    <Dialog
      title="Создать тему в группе"
      onClose={onClose}
      actions={
        <>
          <button type="button" className="tg-btn-secondary" onClick={onClose}>
            Отмена
          </button>
          <button type="button" className="tg-btn-primary" onClick={onCreate}>
            Создать тему
          </button>
        </>
      }
    >
      <ErrorBox text={error} />
      <TopicFields newTopic={newTopic} onChange={onChange} iconWidth={60} autoFocus />
    </Dialog>
  );
}
