import { useId } from "react";
import { Dialog } from "../controls/Dialog";

export interface FolderNameDialogProps {
  title: string;
  confirmText: string;
  name: string;
  placeholder?: string;
  onNameChange: (name: string) => void;
  onConfirm: () => void;
  onClose: () => void;
}

/** The new-folder and rename dialogs differ only in their texts. */
export function FolderNameDialog(props: FolderNameDialogProps) {
  const fieldId = useId();
  return (
    <Dialog
      title={props.title}
      onClose={props.onClose}
      actions={
        <>
          <button type="button" className="tg-btn-secondary" onClick={props.onClose}>
            Отмена
          </button>
          <button type="button" className="tg-btn-primary" onClick={props.onConfirm}>
            {props.confirmText}
          </button>
        </>
      }
    >
      <label className="tg-field-label" htmlFor={fieldId}>
        Название папки
      </label>
      <input
        id={fieldId}
        className="tg-field-input"
        placeholder={props.placeholder}
        value={props.name}
        autoFocus
        onChange={(event) => props.onNameChange(event.target.value)}
      />
    </Dialog>
  );
}
