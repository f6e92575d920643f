import type { MouseEvent, ReactNode } from "react";
import { X } from "lucide-react";

export interface DialogProps {
  title: string;
  onClose: () => void;
  children?: ReactNode;
  /** Buttons of the bottom row; a cancel button goes before the primary action. */
  actions?: ReactNode;
  className?: string;
}

/** A dialog over a backdrop; a click on the backdrop closes it, a click inside does not. */
export function Dialog({ title, onClose, children, actions, className }: DialogProps) {
  const closeOnBackdrop = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) onClose();
  };
  return (
    <div className="tg-modal-backdrop" onClick={closeOnBackdrop}>
      <div
        className={className ? `tg-modal ${className}` : "tg-modal"}
        role="dialog"
        aria-modal="true"
        aria-label={title}
      >
        <div className="tg-modal-head">
          <span className="tg-modal-title">{title}</span>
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
