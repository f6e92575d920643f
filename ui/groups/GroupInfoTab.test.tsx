import { render } from "@testing-library/react";
import type { Member } from "../service/groups";
import type { ChatItem } from "../service/chatRecord";
import type { ConversationGroup } from "../service/groups";
import { installFakeHost } from "../test/fakeHost";
import { GroupInfoTab } from "./GroupInfoTab";
import { settingsFormOf } from "./groupModel";
import type { GroupInfoActions, GroupView } from "./groupModel";

beforeEach(() => {
  installFakeHost();
});

const chat: ChatItem = {
  id: "g-big",
  title: "Большая",
  initials: "БО",
  color: "#0284c7",
  kind: "group",
  status: "Группа • 1000 участн.",
  online: true,
  p2p: true,
  unread: 0,
  isRemote: true,
  messages: [],
};

const noActions = new Proxy({} as GroupInfoActions, { get: () => () => undefined });

function viewWith(members: Member[]): GroupView {
  const group = { id: "g-big", title: "Большая", my_role: "owner" };
  const load: ConversationGroup = { topics: [], canCreateTopics: true, group, members };
  return {
    chatId: chat.id,
    source: load,
    shown: load,
    form: settingsFormOf(group),
    inviteLink: null,
    notice: null,
  };
}

describe("the member list of a large group", () => {
  it("reads no member beyond the 30 it lists", () => {
    const touched = new Set<number>();
    const members = Array.from({ length: 1000 }, (_, index) => {
      const record: Member = {};
      for (const field of ["id", "display_name", "name", "username", "role"]) {
        Object.defineProperty(record, field, {
          enumerable: true,
          get: () => {
            touched.add(index);
            return field === "display_name" ? `Участник ${index + 1}` : "member";
          },
        });
      }
      return record;
    });
    const { container } = render(
      <GroupInfoTab
        chat={chat}
        hasToken
        view={viewWith(members)}
        newTopic={{ title: "", icon: "💬" }}
        actions={noActions}
      />,
    );
    expect(container.querySelector(".tg-group-members .tg-group-heading")).toHaveTextContent(
      "Участники (1000)",
    );
    expect(container.querySelectorAll(".tg-group-member")).toHaveLength(30);
    expect([...touched].sort((a, b) => a - b)).toEqual(Array.from({ length: 30 }, (_, i) => i));
  });
});
