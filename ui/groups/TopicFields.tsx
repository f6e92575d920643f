import type { GroupInfoActions, NewTopic } from "./groupModel";
import { topicIcons } from "./groupModel";

/**
 * The new topic's icon and title side by side; the tab and the dialog edit the same topic. The
 * title comes first in the document, so that a dialog opening on its first field starts there;
 * the row shows the icon at the left.
 */
export function TopicFields({
  newTopic,
  onChange,
  iconWidth,
  autoFocus = false,
}: {
  newTopic: NewTopic;
  onChange: GroupInfoActions["changeNewTopic"];
  iconWidth: number;
  autoFocus?: boolean;
}) {
  const icons = topicIcons.includes(newTopic.icon) ? topicIcons : [newTopic.icon, ...topicIcons];
  return (
    <div className="tg-topic-fields">
      <input
        className="tg-field-input"
        placeholder="Название новой темы"
        value={newTopic.title}
        autoFocus={autoFocus}
        onChange={(event) => onChange({ title: event.target.value })}
      />
      <select
        className="tg-field-input tg-topic-icon"
        aria-label="Значок темы"
        style={{ width: iconWidth, minWidth: iconWidth }}
        value={newTopic.icon}
        onChange={(event) => onChange({ icon: event.target.value })}
      >
        {icons.map((icon) => (
          <option key={icon} value={icon}>
            {icon}
          </option>
        ))}
      </select>
    </div>
  );
}
