import { X } from "lucide-react";
import { percentDone, transferText } from "../service/byteSize";
import type { UploadState } from "./useUploads";

export interface UploadProgressProps {
  upload: UploadState;
  onCancel: () => void;
}

/** Which file of a pick goes out and how far it is, with the way to stop the pick. */
export function UploadProgress({ upload, onCancel }: UploadProgressProps) {
  const { name, index, count, sent, total } = upload;
  const percent = percentDone(sent, total);
  const amount = transferText(sent, total);
  return (
    <div className="tg-upload">
      <div className="tg-upload-body">
        <div className="tg-upload-head">
          <span className="tg-upload-name">{name}</span>
          {count > 1 && (
            <span className="tg-upload-count">
              {index} из {count}
            </span>
          )}
        </div>
        <div
          className="tg-upload-bar"
          role="progressbar"
          aria-label={`Загрузка файла ${name}`}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent}
          aria-valuetext={count > 1 ? `${index} из ${count}: ${amount}` : amount}
        >
          <div className="tg-upload-fill" style={{ width: `${percent}%` }} />
        </div>
        <span className="tg-upload-amount">{amount}</span>
      </div>
      <button
        type="button"
        className="tg-icon-btn"
        aria-label="Отменить загрузку"
        title="Отменить загрузку"
        onClick={onCancel}
      >
        <X size={16} />
      </button>
    </div>
  );
}
