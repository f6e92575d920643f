import { SEED_FILES, type SeedFileKey } from "./media.ts";
import type {
  Attachment,
  Conversation,
  ConversationKind,
  Device,
  Folder,
  GroupSettings,
  Membership,
  Message,
  Role,
  State,
  User,
} from "./state.ts";
import { STATE_VERSION } from "./state.ts";

/** People who can log in to try the client; the README lists the same. */
export const DEMO_USERS = [
  {
    key: "anna",
    name: "Анна Петрова",
    email: "anna@kivo.test",
    phone: "+79160000101",
    password: "kivo-anna-2026",
  },
  {
    key: "boris",
    name: "Борис Смирнов",
    email: "boris@kivo.test",
    phone: "+79160000102",
    password: "kivo-boris-2026",
  },
  {
    key: "vera",
    name: "Вера Кузнецова",
    email: "vera@kivo.test",
    phone: "+79160000103",
    password: "kivo-vera-2026",
  },
  {
    key: "gleb",
    name: "Глеб Орлов",
    email: "gleb@kivo.test",
    phone: "+79160000104",
    password: "kivo-gleb-2026",
  },
  {
    key: "darya",
    name: "Дарья Соколова",
    email: "darya@kivo.test",
    phone: "+79160000105",
    password: "kivo-darya-2026",
  },
  {
    key: "evgeny",
    name: "Евгений Волков",
    email: "evgeny@kivo.test",
    phone: "+79160000106",
    password: "kivo-evgeny-2026",
  },
] as const;

export type DemoKey = (typeof DEMO_USERS)[number]["key"];

const CROWD_FIRST = [
  "Алексей",
  "Мария",
  "Игорь",
  "Ольга",
  "Павел",
  "Светлана",
  "Роман",
  "Татьяна",
  "Кирилл",
  "Юлия",
  "Никита",
  "Ксения",
];
const CROWD_LAST = ["Иванов", "Морозов", "Лебедев"];
const TRANSLIT: Record<string, string> = {
  а: "a",
  б: "b",
  в: "v",
  г: "g",
  д: "d",
  е: "e",
  ё: "e",
  ж: "zh",
  з: "z",
  и: "i",
  й: "y",
  к: "k",
  л: "l",
  м: "m",
  н: "n",
  о: "o",
  п: "p",
  р: "r",
  с: "s",
  т: "t",
  у: "u",
  ф: "f",
  х: "h",
  ц: "ts",
  ч: "ch",
  ш: "sh",
  щ: "sch",
  ъ: "",
  ы: "y",
  ь: "",
  э: "e",
  ю: "yu",
  я: "ya",
};
const translit = (text: string) => [...text.toLowerCase()].map((ch) => TRANSLIT[ch] ?? ch).join("");

/** Ids of outside videos that seed messages link to, with the titles their previews show. */
export const KNOWN_PREVIEWS: Record<string, string> = {
  "rutube:c6cc4d620b1d4338901770a44b3e82f4": "KIVO Messenger: обзор возможностей",
  "rutube:7f1e2d3c4b5a69788796a5b4c3d2e1f0": "Демо: сборка и тесты за пять минут",
  "vk:-220754053_456239017": "KIVO в VK: знакомство с мессенджером",
  "vk:-220754053_456239020": "Клип: темы в группах за 30 секунд",
  "instagram:Cx7KivoDemo": "Reels: KIVO за минуту",
  "instagram:C9kivoRel01": "Анонс релиза 0.1.0",
};

const BASE = Date.parse("2026-12-01T06:00:00Z");
/** Seed clock: day offset from the base date, then local-ish hours and minutes. */
const at = (day: number, hour: number, minute: number) =>
  new Date(BASE + ((day * 24 + hour - 6) * 60 + minute) * 60_000).toISOString();
const later = (iso: string, minutes: number) =>
  new Date(Date.parse(iso) + minutes * 60_000).toISOString();

export interface SeedInputs {
  /** scrypt records of the demo users' passwords, by demo key. */
  passwordHashes: Record<DemoKey, string>;
  /** Size in bytes of each seed media file. */
  fileSize: (key: SeedFileKey) => number;
}

/** The demo world: the same on every reset. */
export function buildSeed(inputs: SeedInputs): State {
  const users: User[] = DEMO_USERS.map((u) => ({
    id: `u-${u.key}`,
    name: u.name,
    username: u.key,
    email: u.email,
    phone: u.phone,
    password_hash: inputs.passwordHashes[u.key],
    avatar_url: `/v2/comm/v1/avatars/${u.key}`,
  }));
  const crowd: User[] = [];
  for (let i = 0; i < 36; i++) {
    const first = CROWD_FIRST[i % CROWD_FIRST.length];
    const lastBase = CROWD_LAST[Math.floor(i / CROWD_FIRST.length)];
    // Russian surnames agree with the first name's gender.
    const female = ["Мария", "Ольга", "Светлана", "Татьяна", "Юлия", "Ксения"].includes(first);
    const last = female ? `${lastBase}а` : lastBase;
    const n = String(i + 1).padStart(2, "0");
    crowd.push({
      id: `u-m${n}`,
      name: `${first} ${last}`,
      username: `${translit(first)}.${translit(last)}`,
      email: `member${n}@kivo.test`,
      phone: `+7916000${String(200 + i + 1).padStart(4, "0")}`,
      password_hash: null,
      avatar_url: null,
    });
  }
  users.push(...crowd);
  const crowdIds = crowd.map((u) => u.id);
  const userName = new Map(users.map((u) => [u.id, u.name]));

  const conversations: Conversation[] = [];
  const messages: Message[] = [];
  const attachments = new Map<SeedFileKey, Attachment>();
  let nextMessage = 1;

  const member = (
    user_id: string,
    role: Role = "member",
    extra: Partial<Membership> = {},
  ): Membership => ({
    user_id,
    role,
    joined_at: at(-30, 9, 0),
    unread: 0,
    muted: false,
    archived: false,
    hidden: false,
    cleared_at: null,
    ...extra,
  });

  const group = (extra: Partial<GroupSettings>): GroupSettings => ({
    visibility: "private",
    join_mode: "invite",
    history_policy: "all",
    comments_enabled: true,
    topics_enabled: false,
    default_permissions: {
      send_messages: true,
      send_media: true,
      add_reactions: true,
      add_comments: true,
      invite_users: false,
    },
    join_requests: [],
    ...extra,
  });

  const conversation = (
    id: string,
    kind: ConversationKind,
    title: string,
    members: Membership[],
    extra: Partial<Conversation> = {},
  ): Conversation => {
    const conv: Conversation = {
      id,
      kind,
      title,
      description: "",
      avatar_url: null,
      created_at: at(-30, 9, 0),
      updated_at: at(-30, 9, 0),
      members,
      group: null,
      topics: [],
      invites: [],
      pinned_message_id: null,
      ...extra,
    };
    conversations.push(conv);
    return conv;
  };

  const attach = (
    key: SeedFileKey,
    convId: string,
    uploader: string,
    noDownload = false,
  ): string => {
    let att = attachments.get(key);
    if (!att) {
      const file = SEED_FILES[key];
      att = {
        id: `a-${key}`,
        filename: file.filename,
        media_type: file.media_type,
        size: inputs.fileSize(key),
        blob: `seed/${file.file}`,
        uploader_id: uploader,
        conversation_ids: [],
        no_download: noDownload,
        created_at: at(-1, 8, 0),
      };
      attachments.set(key, att);
    }
    if (!att.conversation_ids.includes(convId)) att.conversation_ids.push(convId);
    return att.id;
  };

  interface Post {
    from: string;
    body?: string;
    time: string;
    topic?: string;
    reply?: string;
    files?: SeedFileKey[];
    noDownload?: boolean;
    /** Users who reacted, by emoji. */
    reactions?: Record<string, string[]>;
    /** Users who saw it, besides the sender. */
    seenBy?: string[];
  }

  const post = (conv: Conversation, p: Post): string => {
    const id = `m${nextMessage++}`;
    messages.push({
      id,
      conversation_id: conv.id,
      sender_id: p.from,
      body: p.body ?? "",
      created_at: p.time,
      edited_at: null,
      topic_id: p.topic ?? null,
      reply_id: p.reply ?? null,
      attachment_ids: (p.files ?? []).map((key) => attach(key, conv.id, p.from, p.noDownload)),
      reactions: Object.entries(p.reactions ?? {}).flatMap(([emoji, who]) =>
        who.map((user_id, i) => ({ user_id, emoji, at: later(p.time, 2 + i) })),
      ),
      views: (p.seenBy ?? [])
        .filter((u) => u !== p.from)
        .map((user_id, i) => ({ user_id, at: later(p.time, 1 + (i % 50)) })),
      forwarded_from: null,
    });
    if (p.time > conv.updated_at) conv.updated_at = p.time;
    return id;
  };

  const [anna, boris, vera, gleb, darya, evgeny] = DEMO_USERS.map((u) => `u-${u.key}`);

  // Saved messages of every demo user.
  for (const u of DEMO_USERS) {
    const saved = conversation(`saved-${u.key}`, "saved", "Избранное", [
      member(`u-${u.key}`, "owner"),
    ]);
    post(saved, {
      from: `u-${u.key}`,
      body: "Заметки для себя: здесь удобно хранить ссылки и файлы.",
      time: at(-3, 10, 0),
    });
  }
  const savedAnna = conversations.find((c) => c.id === "saved-anna")!;
  post(savedAnna, {
    from: anna,
    body: "План на неделю:\n1. **Созвон** с командой в среду\n2. Проверить [список задач](https://example.com/kivo/tasks)\n3. Отправить отчёт",
    time: at(-1, 18, 30),
  });
  post(savedAnna, {
    from: anna,
    body: "Схема для презентации",
    time: at(-1, 18, 34),
    files: ["diagram"],
  });

  const direct = (a: string, b: string, extraA: Partial<Membership> = {}) =>
    conversation(`dm-${a.slice(2)}-${b.slice(2)}`, "direct", "", [
      member(a, "member", extraA),
      member(b),
    ]);

  // Anna and Boris: replies, reactions, an album with a PDF, audio, video, links, the large file.
  const ab = direct(anna, boris, { unread: 1 });
  const m1 = post(ab, {
    from: boris,
    body: "Привет, Анна! Посмотри, пожалуйста, **новый макет** экрана входа.",
    time: at(0, 9, 2),
    files: ["mockup"],
    seenBy: [anna],
  });
  const album = post(ab, {
    from: anna,
    body: "Привет! Выглядит отлично 👍 Пара фото из поездки и отчёт — всё в одном сообщении.",
    time: at(0, 9, 5),
    reply: m1,
    files: ["sunset", "mountains", "report"],
    seenBy: [boris],
    reactions: { "❤️": [boris] },
  });
  post(ab, {
    from: boris,
    body: "Какие красивые горы! 🏔",
    time: at(0, 9, 7),
    reply: album,
    reactions: { "❤️": [anna] },
    seenBy: [anna],
  });
  post(ab, { from: boris, time: at(0, 9, 10), files: ["voice"], seenBy: [anna] });
  post(ab, {
    from: anna,
    body: "Вот короткое демо:",
    time: at(0, 9, 12),
    files: ["clip"],
    seenBy: [boris],
  });
  post(ab, {
    from: boris,
    body: "Документация здесь: [руководство KIVO](https://example.com/kivo/guide), а список изменений — https://example.com/kivo/changelog",
    time: at(0, 9, 15),
    seenBy: [anna],
  });
  const big = post(ab, {
    from: anna,
    body: "Большой файл для проверки загрузки",
    time: at(0, 9, 20),
    files: ["large"],
    seenBy: [boris],
  });
  post(ab, {
    from: boris,
    body: "Получил, спасибо!",
    time: at(0, 9, 21),
    reply: big,
    reactions: { "👍": [anna, boris] },
  });

  const av = direct(anna, vera, { unread: 2 });
  post(av, {
    from: anna,
    body: "Вера, привет! Как прошла презентация?",
    time: at(0, 8, 40),
    seenBy: [vera],
  });
  post(av, {
    from: vera,
    body: "Отлично! Запись уже на RUTUBE: https://rutube.ru/video/c6cc4d620b1d4338901770a44b3e82f4/",
    time: at(0, 10, 1),
  });
  post(av, { from: vera, body: "Посмотри, когда будет минутка 🙂", time: at(0, 10, 2) });

  const ag = direct(anna, gleb);
  const g1 = post(ag, {
    from: gleb,
    body: "Анонс в Instagram: https://www.instagram.com/reel/Cx7KivoDemo/ — глянь",
    time: at(-1, 16, 10),
    seenBy: [anna],
  });
  post(ag, {
    from: anna,
    body: "Класс, поставила лайк",
    time: at(-1, 16, 20),
    reply: g1,
    seenBy: [gleb],
    reactions: { "🔥": [gleb] },
  });

  const ad = direct(anna, darya);
  post(ad, {
    from: darya,
    body: "Видео в VK: https://vk.com/video-220754053_456239017",
    time: at(-2, 12, 0),
    seenBy: [anna],
  });
  post(ad, { from: anna, body: "Спасибо, Даша!", time: at(-2, 12, 5), seenBy: [darya] });

  const bv = direct(boris, vera);
  post(bv, {
    from: boris,
    body: "Вера, пришли, пожалуйста, макеты к пятнице.",
    time: at(-1, 11, 0),
    seenBy: [vera],
  });
  post(bv, { from: vera, body: "Хорошо, пришлю.", time: at(-1, 11, 4), seenBy: [boris] });

  // The team group: 42 members, three topics besides the general stream.
  const teamMembers = [
    member(anna, "owner", { unread: 3 }),
    member(boris, "admin"),
    member(vera),
    member(gleb),
    member(darya),
    member(evgeny),
    ...crowdIds.map((id) => member(id)),
  ];
  const allIds = teamMembers.map((m) => m.user_id);
  const team = conversation("grp-team", "group", "Команда KIVO", teamMembers, {
    description: "Рабочая группа разработчиков KIVO Messenger",
    avatar_url: "/v2/comm/v1/avatars/team",
    group: group({
      topics_enabled: true,
      default_permissions: {
        send_messages: true,
        send_media: true,
        add_reactions: true,
        add_comments: true,
        invite_users: true,
      },
    }),
    topics: [
      { id: "t-design", title: "Дизайн", icon: "🎯", created_at: at(-30, 9, 0) },
      { id: "t-dev", title: "Разработка", icon: "🛠", created_at: at(-30, 9, 0) },
      { id: "t-releases", title: "Релизы", icon: "📢", created_at: at(-30, 9, 0) },
    ],
  });
  const welcome = post(team, {
    from: anna,
    body: "Всем привет! Это общий поток группы. **Темы** — во вкладках сверху.",
    time: at(-1, 9, 0),
    seenBy: allIds.slice(0, 31),
    reactions: { "👍": [anna, boris, vera, crowdIds[0], crowdIds[1]], "🔥": [gleb, darya] },
  });
  team.pinned_message_id = welcome;
  post(team, {
    from: crowdIds[2],
    body: "Привет! Рад присоединиться 👋",
    time: at(-1, 9, 5),
    seenBy: allIds.slice(0, 20),
  });
  const mock = post(team, {
    from: vera,
    body: "Новый макет экрана входа и схема архитектуры",
    time: at(-1, 10, 0),
    topic: "t-design",
    files: ["mockup", "diagram"],
    seenBy: allIds.slice(0, 15),
    reactions: { "❤️": [anna, boris, crowdIds[3]] },
  });
  post(team, {
    from: boris,
    body: "Кнопку входа сделаем ярче?",
    time: at(-1, 10, 6),
    topic: "t-design",
    reply: mock,
    seenBy: allIds.slice(0, 12),
  });
  post(team, {
    from: gleb,
    body: "Сборка прошла: **все тесты зелёные** ✅",
    time: at(-1, 14, 0),
    topic: "t-dev",
    seenBy: allIds.slice(0, 18),
    reactions: { "🚀": [anna, evgeny] },
  });
  post(team, {
    from: evgeny,
    body: "Демо сборки на RUTUBE: https://rutube.ru/video/7f1e2d3c4b5a69788796a5b4c3d2e1f0/ и клип в VK: https://vk.com/clip-220754053_456239020",
    time: at(-1, 14, 30),
    topic: "t-dev",
    seenBy: allIds.slice(0, 10),
  });
  post(team, {
    from: boris,
    body: "Релиз 0.1.0 готов. Заметки: https://example.com/kivo/releases/0.1.0",
    time: at(0, 8, 0),
    topic: "t-releases",
    files: ["report"],
    seenBy: allIds.slice(0, 25),
  });
  post(team, {
    from: darya,
    body: "Анонс в Instagram: https://www.instagram.com/p/C9kivoRel01/",
    time: at(0, 8, 20),
    topic: "t-releases",
    seenBy: allIds.slice(1, 9),
  });
  for (let i = 0; i < 5; i++) {
    post(team, {
      from: crowdIds[4 + i],
      body: [
        "Кто идёт на созвон в 11?",
        "Я буду!",
        "Скиньте, пожалуйста, ссылку на доску задач",
        "https://example.com/kivo/board",
        "Спасибо 🙏",
      ][i],
      time: at(0, 10, 30 + i),
      seenBy: allIds.slice(1, 6),
    });
  }

  // The channel: only its owner posts; many views, a protected poster.
  const newsMembers = [
    member(boris, "owner"),
    member(anna),
    member(vera),
    member(gleb),
    member(darya),
    member(evgeny),
    ...crowdIds.slice(0, 20).map((id) => member(id)),
  ];
  const newsIds = newsMembers.map((m) => m.user_id);
  const news = conversation("chan-news", "channel", "Новости KIVO", newsMembers, {
    description: "Официальный канал KIVO Messenger: релизы, советы и анонсы",
    avatar_url: "/v2/comm/v1/avatars/news",
    group: group({ visibility: "open", join_mode: "free", comments_enabled: false }),
  });
  post(news, {
    from: boris,
    body: "**KIVO Messenger 0.1.0** вышел! Темы в группах, каналы, реакции и пересылка сообщений.",
    time: at(-2, 12, 0),
    files: ["poster"],
    noDownload: true,
    seenBy: newsIds,
    reactions: { "🔥": newsIds.slice(0, 9), "🎉": newsIds.slice(9, 13) },
  });
  post(news, {
    from: boris,
    body: "Обзор возможностей: https://rutube.ru/video/c6cc4d620b1d4338901770a44b3e82f4/",
    time: at(-1, 12, 0),
    seenBy: newsIds.slice(0, 22),
    reactions: { "👍": newsIds.slice(0, 6) },
  });
  post(news, {
    from: boris,
    body: "Запись эфира о релизе — на YouTube: https://www.youtube.com/watch?v=kivoDemo0_1",
    time: at(-1, 13, 0),
    seenBy: newsIds.slice(0, 20),
  });
  post(news, {
    from: boris,
    body: "Как работают темы в группах — короткое видео",
    time: at(-1, 15, 0),
    files: ["clip"],
    seenBy: newsIds.slice(0, 18),
  });
  post(news, {
    from: boris,
    body: "Мы в VK: https://vk.com/video-220754053_456239017 и в Instagram: https://www.instagram.com/reel/Cx7KivoDemo/",
    time: at(0, 7, 30),
    seenBy: newsIds.slice(2, 16),
  });

  // The general chat of everyone; Anna keeps it muted.
  const everyone = users.map((u) =>
    member(
      u.id,
      u.id === anna || u.id === boris ? "admin" : "member",
      u.id === anna ? { muted: true, unread: 4 } : {},
    ),
  );
  const general = conversation("general", "general", "Общий чат", everyone, {
    description: "Общий чат всех участников KIVO",
    avatar_url: "/v2/comm/v1/avatars/general",
    group: group({}),
  });
  post(general, {
    from: boris,
    body: "Добро пожаловать в общий чат! Правила простые: будьте вежливы 🙂",
    time: at(-5, 9, 0),
    seenBy: users.map((u) => u.id).slice(0, 35),
  });
  for (let i = 0; i < 4; i++) {
    post(general, {
      from: crowdIds[10 + i],
      body: [
        "Доброе утро всем!",
        "Кто знает, когда обновление?",
        "Уже вышло, см. канал новостей",
        "Отлично, спасибо!",
      ][i],
      time: at(0, 7, 10 + i * 3),
    });
  }

  // Open groups that Anna is not in: the catalogue offers them.
  const cinema = conversation(
    "grp-cinema",
    "group",
    "Клуб любителей кино",
    [member(vera, "owner"), member(gleb), ...crowdIds.slice(20, 30).map((id) => member(id))],
    {
      description: "Обсуждаем фильмы и сериалы каждую пятницу",
      avatar_url: "/v2/comm/v1/avatars/cinema",
      group: group({ visibility: "open", join_mode: "free" }),
    },
  );
  post(cinema, {
    from: vera,
    body: "В пятницу смотрим «Солярис». Кто с нами?",
    time: at(-1, 19, 0),
    seenBy: [gleb],
  });
  const books = conversation(
    "grp-books",
    "group",
    "Книжный клуб",
    [member(darya, "owner"), member(evgeny)],
    {
      description: "Читаем по книге в месяц; вступление по заявке",
      group: group({ visibility: "open", join_mode: "approval" }),
    },
  );
  post(books, {
    from: darya,
    body: "Книга декабря — «Мастер и Маргарита».",
    time: at(-2, 20, 0),
    seenBy: [evgeny],
  });

  const folders: Folder[] = [
    {
      id: "f-anna-work",
      owner_id: anna,
      name: "Работа",
      conv_ids: ["grp-team", "chan-news", "dm-anna-boris"],
    },
    {
      id: "f-anna-personal",
      owner_id: anna,
      name: "Личное",
      conv_ids: ["saved-anna", "dm-anna-vera", "dm-anna-gleb"],
    },
    { id: "f-boris-work", owner_id: boris, name: "Работа", conv_ids: ["grp-team", "chan-news"] },
  ];

  const devices: Device[] = DEMO_USERS.flatMap((u, i) => [
    {
      id: `d-${u.key}-phone`,
      user_id: `u-${u.key}`,
      name: i % 2 ? "KIVO для iPhone" : "KIVO для Android (Pixel 7)",
      created_at: at(-40, 10, 0),
      last_seen_at: at(-1, 22, 15),
    },
    {
      id: `d-${u.key}-web`,
      user_id: `u-${u.key}`,
      name: "Веб-версия (Firefox, Linux)",
      created_at: at(-20, 10, 0),
      last_seen_at: null,
    },
  ]);

  // Reply authors must exist; a broken seed should fail here, not in a client.
  for (const m of messages) {
    if (!userName.has(m.sender_id)) throw new Error(`seed message ${m.id} has an unknown sender`);
  }

  return {
    version: STATE_VERSION,
    counter: 1000,
    users,
    conversations,
    messages,
    attachments: [...attachments.values()],
    folders,
    devices,
    tokens: [],
  };
}
