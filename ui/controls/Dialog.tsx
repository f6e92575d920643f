import { useId, useRef, type MouseEvent, type ReactNode } from "react";
import { X } from "lucide-react";
import { trapTab, useEscape, useFocusInside } from "./keyboard";

export interface DialogProps {
  title: string;
  onClose: () => void;
  children?: ReactNode;
  /** Buttons of the bottom row; a cancel button goes before the primary action. */
  actions?: ReactNode;
  className?: string;
  /** Shown before the title in the head. */
  icon?: ReactNode;
}

/**
 * A dialog over a backdrop; a click on the backdrop closes it, a click inside does not. Escape
 * closes it too; it takes focus on opening (its first field, else itself), keeps Tab inside, and
 * gives focus back to the opener on closing.
 */
export function Dialog({ title, onClose, children, actions, className, icon }: DialogProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useEscape(onClose);
  useFocusInside(dialogRef);
  const closeOnBackdrop = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) onClose();
  };
  return (
    <div className="tg-modal-backdrop" onClick={closeOnBackdrop}>
      <div
        className={className ? `tg-modal ${className}` : "tg-modal"}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        ref={dialogRef}
        onKeyDown={trapTab}
      >
        <div className="tg-modal-head">
          {icon ? (
            <span className="tg-modal-title-row">
              {icon}
              <h2 className="tg-modal-title" id={titleId}>
                {title}
              </h2>
            </span>
          ) : (
            <h2 className="tg-modal-title" id={titleId}>
              {title}
            </h2>
          )}
          <button type="button" className="tg-icon-btn" aria-label="Закрыть" onClick={onClose}>
            <X size={17} />
          </button>
        </div>
        {children}
        {actions ? <div className="tg-modal-actions">{actions}</div> : null}
      </div>
    </div>
  );
}
