import { useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import {
  createInvite,
  createTopic,
  fetchTopics,
  noGroup,
  updateGroup,
  type ConversationGroup,
  type Topic,
} from "../service/groups";
import { failureText } from "../service/request";
import type { ChatItem } from "../service/chatRecord";
import { CreateTopicDialog } from "./CreateTopicDialog";
import { GroupInfoTab } from "./GroupInfoTab";
import {
  defaultTopicIcon,
  settingsFormOf,
  settingsPatch,
  type GroupInfoActions,
  type GroupView,
  type NewTopic,
} from "./groupModel";

export interface GroupInfoInput {
  token: string | null | undefined;
  /** The selected conversation. */
  chat: ChatItem;
  /** What the selected conversation's load brought (the chat list's group state). */
  group: ConversationGroup;
  /** Resolves to the group state it filled, or to nothing when it filled none. */
  loadConversation: (
    id: string,
    kind: string,
    token: string,
  ) => Promise<ConversationGroup | null | void>;
  replaceTopics: (chatId: string, topics: Topic[]) => void;
}

const initialNewTopic: NewTopic = { title: "", icon: defaultTopicIcon };

export interface TopicDialogState {
  open: boolean;
  error: string | null;
  /** The session it was opened in: it never shows under another one. */
  token: string | null;
  /** The group whose topics bar opened it: it creates topics there or nowhere. */
  chatId: string | null;
}

function viewOf(chatId: string, source: ConversationGroup, shown: ConversationGroup): GroupView {
  return {
    chatId,
    source,
    shown,
    form: settingsFormOf(shown.group),
    inviteLink: null,
    notice: null,
  };
}

// Replacing the topics after one was created keeps the load's record and member list, whereas
// every load brings new ones and every reset brings the empty state's.
function sameLoad(a: ConversationGroup, b: ConversationGroup): boolean {
  return a.group === b.group && a.members === b.members;
}

/**
 * The view that describes the selected conversation now. A reset or a new load starts it afresh
 * from what the chat list holds; a list that selected another conversation without a reset
 * (its conversation vanished on a refresh) still holds the previous one's load, which is not
 * shown for the new one.
 */
function currentView(view: GroupView, chatId: string, group: ConversationGroup): GroupView {
  if (view.chatId === chatId && view.source === group) return view;
  if (!sameLoad(view.source, group)) return viewOf(chatId, group, group);
  if (view.chatId !== chatId) return viewOf(chatId, group, noGroup);
  return { ...view, source: group, shown: view.shown === noGroup ? noGroup : group };
}

/**
 * Writes a text that is still on its way to the clipboard. WebKit lets a page write the clipboard
 * only while it handles the user's click, not once the service has answered, so the write starts
 * at once with a clipboard item that waits for the text. Without clipboard items the text is
 * written when it comes.
 */
function copyWhenMade(text: Promise<string>): Promise<void> {
  const whenMade = () => text.then((t) => navigator.clipboard.writeText(t));
  if (typeof ClipboardItem === "undefined" || !navigator.clipboard?.write) return whenMade();
  try {
    const item = new ClipboardItem({
      "text/plain": text.then((t) => new Blob([t], { type: "text/plain" })),
    });
    return navigator.clipboard.write([item]);
  } catch {
    // An engine whose items take no text still to come: the link itself is still shown.
    return whenMade();
  }
}

/**
 * The "Инфо" tab's state of the selected group and the create-topic dialog. The per-conversation
 * part (settings form, invite link, notice) follows the chat list's group state: it starts
 * afresh on each reset and each load of the selected conversation, and answers that arrive
 * after another conversation was selected change nothing. The new topic's title and icon are
 * shared by the tab and the dialog and outlive a change of conversation.
 */
export function useGroupInfo(input: GroupInfoInput) {
  const { chat, group, token } = input;
  const [stored, setView] = useState<GroupView>(() => viewOf(chat.id, group, group));
  const view = currentView(stored, chat.id, group);
  if (view !== stored) setView(view);

  const [newTopic, setNewTopic] = useState<NewTopic>(initialNewTopic);
  // Nothing typed under one account greets the next: leaving the session empties the new topic.
  if (!token && newTopic !== initialNewTopic) setNewTopic(initialNewTopic);
  const [topicDialog, setTopicDialog] = useState<TopicDialogState>({
    open: false,
    error: null,
    token: null,
    chatId: null,
  });
  // Another conversation opened under the dialog (a notification's click does that) closes it:
  // its topic would otherwise be made in whatever is selected then.
  if (topicDialog.open && topicDialog.chatId !== chat.id) {
    setTopicDialog({ ...topicDialog, open: false });
  }

  // Async answers act on what is current when they arrive.
  const inputRef = useRef(input);
  const viewRef = useRef(view);
  const newTopicRef = useRef(newTopic);
  useLayoutEffect(() => {
    inputRef.current = input;
    viewRef.current = view;
    newTopicRef.current = newTopic;
  });

  // A second press while the service has not answered yet must not make the topic twice.
  const creatingTopic = useRef(false);

  /** Sets the notice of the conversation that started an action, unless another is shown now. */
  const noticeFor = useCallback((chatId: string, notice: string) => {
    setView((v) => (v.chatId === chatId ? { ...v, notice } : v));
  }, []);

  const actions = useMemo<GroupInfoActions>(() => {
    const selected = () => {
      const { token: current, chat: open } = inputRef.current;
      return current ? { token: current, chat: open } : null;
    };

    /** Creates the new topic in the selected group and shows the group's topics again. */
    const addTopic = async (): Promise<boolean> => {
      const target = selected();
      const title = newTopicRef.current.title.trim();
      if (!target || !title || creatingTopic.current) return false;
      creatingTopic.current = true;
      try {
        await createTopic(target.token, target.chat.id, title, newTopicRef.current.icon);
        setNewTopic((topic) => ({ ...topic, title: "" }));
        const topics = await fetchTopics(target.token, target.chat.id);
        inputRef.current.replaceTopics(target.chat.id, topics.items);
        return true;
      } finally {
        creatingTopic.current = false;
      }
    };

    return {
      changeForm: (change) => setView((v) => ({ ...v, form: { ...v.form, ...change } })),
      changePermission: (field, on) =>
        setView((v) => ({
          ...v,
          form: { ...v.form, permissions: { ...v.form.permissions, [field]: on } },
        })),
      saveSettings: async () => {
        const target = selected();
        if (!target) return;
        const { id, kind } = target.chat;
        const shown = viewRef.current;
        if (shown.chatId !== id) return;
        try {
          await updateGroup(target.token, id, settingsPatch(shown.form, kind));
        } catch (failure) {
          noticeFor(id, failureText(failure));
          return;
        }
        const loaded = await inputRef.current.loadConversation(id, kind, target.token);
        const saved = "Настройки чата сохранены";
        setView((v) => {
          if (v.chatId !== id) return v;
          // The reload's new state may not have been rendered yet: show it now, with the notice.
          if (loaded && v.source !== loaded)
            return { ...viewOf(id, loaded, loaded), notice: saved };
          return { ...v, notice: saved };
        });
      },
      createInviteLink: async () => {
        const target = selected();
        if (!target) return;
        const id = target.chat.id;
        const made = createInvite(target.token, id);
        const copied = copyWhenMade(made);
        let link: string;
        try {
          link = await made;
        } catch (failure) {
          copied.catch(() => {});
          noticeFor(id, failureText(failure));
          return;
        }
        setView((v) => (v.chatId === id ? { ...v, inviteLink: link } : v));
        try {
          await copied;
        } catch {
          // A refused or missing clipboard still leaves the link in its field to copy by hand.
        }
        noticeFor(id, "Ссылка-приглашение создана и скопирована");
      },
      changeNewTopic: (change) => setNewTopic((topic) => ({ ...topic, ...change })),
      createTopicFromTab: async () => {
        const id = inputRef.current.chat.id;
        try {
          if (await addTopic()) noticeFor(id, "Тема создана");
        } catch (failure) {
          noticeFor(id, failureText(failure));
        }
      },
      openTopicDialog: () =>
        setTopicDialog({
          open: true,
          error: null,
          token: inputRef.current.token ?? null,
          chatId: inputRef.current.chat.id,
        }),
      closeTopicDialog: () => setTopicDialog((d) => ({ ...d, open: false })),
      createTopicFromDialog: async () => {
        if (!newTopicRef.current.title.trim()) return;
        setTopicDialog((d) => ({ ...d, error: null }));
        try {
          if (await addTopic()) setTopicDialog((d) => ({ ...d, open: false, error: null }));
        } catch (failure) {
          setTopicDialog((d) => ({ ...d, error: failureText(failure) }));
        }
      },
    };
  }, [noticeFor]);

  const hasToken = Boolean(token);
  // Memoised so that the side panel and the tab render only when something they show changes.
  const infoTab = useMemo(
    () => (
      <GroupInfoTab
        chat={chat}
        hasToken={hasToken}
        view={view}
        newTopic={newTopic}
        actions={actions}
      />
    ),
    [chat, hasToken, view, newTopic, actions],
  );
  const topicDialogElement =
    topicDialog.open &&
    hasToken &&
    topicDialog.token === token &&
    topicDialog.chatId === chat.id ? (
      <CreateTopicDialog
        error={topicDialog.error}
        newTopic={newTopic}
        onChange={actions.changeNewTopic}
        onCreate={() => void actions.createTopicFromDialog()}
        onClose={actions.closeTopicDialog}
      />
    ) : null;

  return {
    view,
    newTopic,
    topicDialog,
    actions,
    openTopicDialog: actions.openTopicDialog,
    infoTab,
    topicDialogElement,
  };
}

export type GroupInfo = ReturnType<typeof useGroupInfo>;
