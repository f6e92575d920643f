import { Dialog } from "../controls/Dialog";
import { ErrorBox } from "../controls/ErrorBox";
import type { ChatItem } from "../service/chatRecord";
import { asText } from "../service/messageRecord";
import type { ComposerActions, ForwardDialogState } from "./useComposer";
import "./composer.css";

export interface ForwardDialogProps {
  dialog: ForwardDialogState;
  /** The chat list: every conversation of the service in it is a possible target. */
  chats: readonly ChatItem[];
  actions: Pick<
    ComposerActions,
    "changeForwardTarget" | "changeForwardTopic" | "submitForward" | "closeForwardDialog"
  >;
}

/** Moves a message into another conversation, or into a topic of a group. */
export function ForwardDialog({ dialog, chats, actions }: ForwardDialogProps) {
  const targets = chats.filter((c) => c.isRemote);
  return (
    <Dialog
      title="Перенести сообщение"
      onClose={actions.closeForwardDialog}
      actions={
        <>
          <button type="button" className="tg-btn-secondary" onClick={actions.closeForwardDialog}>
            Отмена
          </button>
          <button
            type="button"
            className="tg-btn-primary"
            aria-disabled={dialog.sending}
            onClick={() => void actions.submitForward()}
          >
            {dialog.sending ? "Перенос..." : "Перенести"}
          </button>
        </>
      }
    >
      <div className="tg-forward-preview">{dialog.preview}</div>
      <ErrorBox text={dialog.error} />
      <div>
        <label className="tg-field-label" htmlFor="tg-forward-target">
          Куда перенести (диалог или группа)
        </label>
        <select
          id="tg-forward-target"
          className="tg-field-input"
          value={dialog.targetConvId}
          onChange={(event) => actions.changeForwardTarget(event.target.value)}
        >
          {targets.map((chat) => (
            <option key={chat.id} value={chat.id}>
              {chat.title}
            </option>
          ))}
        </select>
      </div>
      {dialog.loadingTopics ? (
        <div className="tg-forward-loading">Загрузка тем группы...</div>
      ) : (
        dialog.targetTopics.length > 1 && (
          <div>
            <label className="tg-field-label" htmlFor="tg-forward-topic">
              Тема (вкладка) в группе
            </label>
            <select
              id="tg-forward-topic"
              className="tg-field-input"
              value={dialog.targetTopicId}
              onChange={(event) => actions.changeForwardTopic(event.target.value)}
            >
              {dialog.targetTopics.map((topic) => (
                <option key={asText(topic.id)} value={asText(topic.id)}>
                  {asText(topic.icon)} {asText(topic.title)}
                </option>
              ))}
            </select>
          </div>
        )
      )}
    </Dialog>
  );
}
