import { LinkHorizontal, Plus } from "lucide-react";
import { memo } from "react";
import { noGroup, type Member } from "../service/groups";
import { isGroupKind, type ChatItem } from "../service/chatRecord";
import { ChatAvatar } from "../controls/ChatAvatar";
import { asText } from "../service/messageRecord";
import {
  canManageGroup,
  historyChoices,
  joinModeChoices,
  memberName,
  memberRole,
  permissionFields,
  permissionLabels,
  roleLine,
  shownMemberLimit,
  visibilityChoices,
  type Choice,
} from "./groupModel";
import { TopicFields } from "./TopicFields";
import type { GroupInfoActions, GroupView, NewTopic } from "./groupModel";
import "./groups.css";

/** A select of a group policy; a value the form does not know is offered as it came. */
function ChoiceSelect({
  label,
  choices,
  value,
  onChange,
}: {
  label: string;
  choices: readonly Choice[];
  value: string;
  onChange: (value: string) => void;
}) {
  const known = choices.some(([choice]) => choice === value);
  return (
    <select
      className="tg-field-input"
      aria-label={label}
      value={value}
      onChange={(event) => onChange(event.target.value)}
    >
      {!known && <option value={value}>{value}</option>}
      {choices.map(([choice, text]) => (
        <option key={choice} value={choice}>
          {text}
        </option>
      ))}
    </select>
  );
}

function Check({
  label,
  checked,
  onChange,
}: {
  label: string;
  checked: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <label className="tg-check-row">
      <input
        type="checkbox"
        checked={checked}
        onChange={(event) => onChange(event.target.checked)}
      />
      {label}
    </label>
  );
}

function SettingsSection({
  kind,
  view,
  actions,
}: {
  kind: string;
  view: GroupView;
  actions: GroupInfoActions;
}) {
  const { form } = view;
  return (
    <section className="tg-group-section tg-group-settings" aria-label="Настройки чата">
      <div className="tg-group-heading">Настройки чата</div>
      <input
        className="tg-field-input"
        aria-label="Название"
        placeholder="Название"
        value={form.title}
        onChange={(event) => actions.changeForm({ title: event.target.value })}
      />
      <textarea
        className="tg-field-input tg-group-description-input"
        aria-label="Описание чата"
        placeholder="Описание чата"
        rows={2}
        value={form.description}
        onChange={(event) => actions.changeForm({ description: event.target.value })}
      />
      {kind !== "general" && (
        <>
          <ChoiceSelect
            label="Видимость"
            choices={visibilityChoices}
            value={form.visibility}
            onChange={(visibility) => actions.changeForm({ visibility })}
          />
          <ChoiceSelect
            label="Вход"
            choices={joinModeChoices}
            value={form.joinMode}
            onChange={(joinMode) => actions.changeForm({ joinMode })}
          />
          <ChoiceSelect
            label="История"
            choices={historyChoices}
            value={form.history}
            onChange={(history) => actions.changeForm({ history })}
          />
        </>
      )}
      <Check
        label="Разрешить комментарии к сообщениям"
        checked={form.commentsEnabled}
        onChange={(commentsEnabled) => actions.changeForm({ commentsEnabled })}
      />
      {kind === "group" && (
        <Check
          label="Включить темы (вкладки) в группе"
          checked={form.topicsEnabled}
          onChange={(topicsEnabled) => actions.changeForm({ topicsEnabled })}
        />
      )}
      <div className="tg-group-subheading">Права доступа участников</div>
      {permissionFields.map((field) => (
        <Check
          key={field}
          label={permissionLabels[field]}
          checked={form.permissions[field]}
          onChange={(on) => actions.changePermission(field, on)}
        />
      ))}
      <button type="button" className="tg-btn-primary" onClick={() => void actions.saveSettings()}>
        Сохранить настройки
      </button>
    </section>
  );
}

const MembersSection = memo(function MembersSection({ members }: { members: readonly Member[] }) {
  // Only the listed rows are looked at: a group of thousands costs what one of thirty does.
  const listed = members.slice(0, shownMemberLimit);
  return (
    <section className="tg-group-section tg-group-members" aria-label="Участники">
      <div className="tg-group-heading">Участники ({members.length})</div>
      {listed.map((member, index) => {
        const role = memberRole(member);
        return (
          // A service that repeats or omits an id must not make React drop a row.
          <div key={`${index}:${asText(member.id)}`} className="tg-group-member">
            <span className="tg-group-member-name">{memberName(member)}</span>
            {role && <span className="tg-group-member-role">{role}</span>}
          </div>
        );
      })}
    </section>
  );
});

export interface GroupInfoTabProps {
  chat: ChatItem;
  hasToken: boolean;
  view: GroupView;
  newTopic: NewTopic;
  actions: GroupInfoActions;
}

/** The side panel's "Инфо" tab: the conversation and, for groups, what its user may do there. */
export const GroupInfoTab = memo(function GroupInfoTab({
  chat,
  hasToken,
  view,
  newTopic,
  actions,
}: GroupInfoTabProps) {
  const { group, members, canCreateTopics } = view.shown;
  const name = asText(group?.title) || chat.title;
  const role = roleLine(group);
  const description = asText(group?.description) || chat.pinnedText || "";
  const invites = hasToken && (chat.kind === "group" || chat.kind === "channel");
  const topics = hasToken && chat.kind === "group" && canCreateTopics;
  const settings = hasToken && canManageGroup(group);
  // A group whose load has not landed yet shows only its header.
  const loading =
    hasToken && chat.isRemote === true && isGroupKind(chat.kind) && view.shown === noGroup;
  return (
    <div className="tg-group-info" aria-busy={loading}>
      <div className="tg-group-head">
        <ChatAvatar chat={chat} size={72} fontSize={24} />
        <div className="tg-group-name">{name}</div>
        <div className="tg-group-status">{chat.status}</div>
        {role && <div className="tg-group-role">{role}</div>}
        {description && <div className="tg-group-description">{description}</div>}
      </div>
      {view.notice && (
        <div className="tg-group-notice" role="status">
          {view.notice}
        </div>
      )}
      {invites && (
        <section className="tg-group-invites" aria-label="Приглашения">
          <button
            type="button"
            className="tg-btn-secondary tg-group-invite-btn"
            onClick={() => void actions.createInviteLink()}
          >
            <LinkHorizontal size={14} />
            Создать приглашение в чат
          </button>
          {view.inviteLink !== null && (
            <input
              className="tg-field-input tg-invite-link"
              aria-label="Ссылка-приглашение"
              readOnly
              value={view.inviteLink}
              onClick={(event) => event.currentTarget.select()}
            />
          )}
        </section>
      )}
      {topics && (
        <section className="tg-group-section tg-group-topics" aria-label="Темы">
          <div className="tg-group-heading">Темы (вкладки)</div>
          <TopicFields newTopic={newTopic} onChange={actions.changeNewTopic} iconWidth={54} />
          <button
            type="button"
            className="tg-btn-primary tg-group-topic-btn"
            onClick={() => void actions.createTopicFromTab()}
          >
            <Plus size={14} />
            Создать тему
          </button>
        </section>
      )}
      {settings && <SettingsSection kind={chat.kind} view={view} actions={actions} />}
      {members.length > 0 && <MembersSection members={members} />}
    </div>
  );
});
