import type { Group, Member } from "../service/groups";
import {
  canManageGroup,
  defaultPermissions,
  initialSettingsForm,
  memberName,
  memberRole,
  permissionsOf,
  roleLine,
  settingsFormOf,
  settingsPatch,
  type SettingsForm,
} from "./groupModel";

describe("permissions of a group record", () => {
  it.each([
    ["missing", undefined, defaultPermissions],
    ["null", null, defaultPermissions],
    ["a text", "all", defaultPermissions],
    ["an array", [false, false], defaultPermissions],
    [
      "empty: granted unless refused, inviting only when granted",
      {},
      {
        send_messages: true,
        send_media: true,
        add_reactions: true,
        add_comments: true,
        invite_users: false,
      },
    ],
    [
      "all refused",
      {
        send_messages: false,
        send_media: false,
        add_reactions: false,
        add_comments: false,
        invite_users: false,
      },
      {
        send_messages: false,
        send_media: false,
        add_reactions: false,
        add_comments: false,
        invite_users: false,
      },
    ],
    [
      "wrong types: only false refuses, only true grants inviting",
      { send_messages: "false", send_media: 0, add_reactions: null, invite_users: 1 },
      {
        send_messages: true,
        send_media: true,
        add_reactions: true,
        add_comments: true,
        invite_users: false,
      },
    ],
    [
      "inviting granted",
      { invite_users: true, add_comments: false },
      {
        send_messages: true,
        send_media: true,
        add_reactions: true,
        add_comments: false,
        invite_users: true,
      },
    ],
  ])("%s", (_name, record, expected) => {
    expect(permissionsOf(record)).toEqual(expected);
  });
});

describe("the settings form filled from a group record", () => {
  it.each<[string, Group | null, Partial<SettingsForm>]>([
    ["no record", null, {}],
    ["an empty record", {}, {}],
    [
      "nulls",
      {
        title: null,
        description: null,
        visibility: null,
        join_mode: null,
        history_policy: null,
        comments_enabled: null,
        topics_enabled: null,
        default_permissions: null,
      },
      {},
    ],
    [
      "a full record",
      {
        title: "Команда",
        description: "Планёрка",
        visibility: "open",
        join_mode: "free",
        history_policy: "all",
        comments_enabled: false,
        topics_enabled: true,
        default_permissions: { send_media: false, invite_users: true },
      },
      {
        title: "Команда",
        description: "Планёрка",
        visibility: "open",
        joinMode: "free",
        history: "all",
        commentsEnabled: false,
        topicsEnabled: true,
        permissions: { ...defaultPermissions, send_media: false, invite_users: true },
      },
    ],
    [
      "wrong types",
      {
        title: 42,
        description: { text: "x" },
        visibility: 7,
        join_mode: ["free"],
        history_policy: true,
        comments_enabled: "no",
        topics_enabled: 1,
      },
      { title: "42", topicsEnabled: true },
    ],
    [
      "values this client does not know are kept as they came",
      { visibility: "secret", join_mode: "by_bot", history_policy: "week" },
      { visibility: "secret", joinMode: "by_bot", history: "week" },
    ],
  ])("%s", (_name, record, expected) => {
    expect(settingsFormOf(record)).toEqual({ ...initialSettingsForm, ...expected });
  });

  it("starts at the initial values the written rules give", () => {
    expect(initialSettingsForm).toEqual({
      title: "",
      description: "",
      visibility: "private",
      joinMode: "invite",
      history: "since_join",
      commentsEnabled: true,
      topicsEnabled: false,
      permissions: defaultPermissions,
    });
    expect(defaultPermissions).toEqual({
      send_messages: true,
      send_media: true,
      add_reactions: true,
      add_comments: true,
      invite_users: false,
    });
  });
});

describe("the settings patch", () => {
  const form: SettingsForm = {
    title: "  Команда  ",
    description: "  Планёрка  ",
    visibility: "open",
    joinMode: "approval",
    history: "all",
    commentsEnabled: false,
    topicsEnabled: true,
    permissions: { ...defaultPermissions, invite_users: true },
  };
  const permissions = { ...defaultPermissions, invite_users: true };

  it.each([
    [
      "group",
      form,
      {
        title: "Команда",
        description: "Планёрка",
        visibility: "open",
        join_mode: "approval",
        history_policy: "all",
        comments_enabled: false,
        topics_enabled: true,
        default_permissions: permissions,
      },
    ],
    [
      "channel",
      form,
      {
        title: "Команда",
        description: "Планёрка",
        visibility: "open",
        join_mode: "approval",
        history_policy: "all",
        comments_enabled: false,
        default_permissions: permissions,
      },
    ],
    [
      "general",
      form,
      {
        title: "Команда",
        description: "Планёрка",
        comments_enabled: false,
        default_permissions: permissions,
      },
    ],
    [
      "group",
      { ...form, title: "   ", description: "   " },
      {
        description: "",
        visibility: "open",
        join_mode: "approval",
        history_policy: "all",
        comments_enabled: false,
        topics_enabled: true,
        default_permissions: permissions,
      },
    ],
  ])("for a %s", (kind, filled, expected) => {
    expect(settingsPatch(filled, kind)).toStrictEqual(expected);
  });
});

describe("the header's role line and who manages", () => {
  it.each<[Group | null, string, boolean]>([
    [null, "", false],
    [{}, "", false],
    [{ visibility: "open", can_manage: true }, "", true],
    [{ my_role: "owner" }, "Ваша роль: owner", true],
    [{ my_role: "admin", visibility: "private" }, "Ваша роль: admin • Закрытый", true],
    [{ my_role: "member", visibility: "open" }, "Ваша роль: member • Публичный", false],
    [{ my_role: "member", visibility: "public" }, "Ваша роль: member • Публичный", false],
    [{ my_role: "moderator", visibility: "secret" }, "Ваша роль: moderator • Закрытый", false],
    [{ my_role: "member", can_manage: true }, "Ваша роль: member", true],
    [{ my_role: "member", can_manage: "true" }, "Ваша роль: member", false],
    [{ my_role: null, visibility: "open" }, "", false],
    [{ my_role: { name: "owner" } }, "", false],
  ])("%j", (group, line, manages) => {
    expect(roleLine(group)).toBe(line);
    expect(canManageGroup(group)).toBe(manages);
  });
});

describe("member rows", () => {
  it.each<[Member, string, string]>([
    [{ display_name: "Анна", name: "anna-n", username: "anna", role: "owner" }, "Анна", "owner"],
    [{ display_name: "", name: "Олег", username: "oleg", role: "admin" }, "Олег", "admin"],
    [{ name: null, username: "maria", role: "member" }, "maria", ""],
    [{ role: "moderator" }, "Участник", "moderator"],
    [{ display_name: 7, role: null }, "7", ""],
    [{ display_name: { first: "Пётр" }, role: ["admin"] }, "Участник", ""],
  ])("%j", (member, name, role) => {
    expect(memberName(member)).toBe(name);
    expect(memberRole(member)).toBe(role);
  });
});
