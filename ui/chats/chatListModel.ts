// Types shared by the chat list's hooks and the sidebar components that render their state.
import type { GroupKind, GroupVisibility } from "../service/groups";
import type { UserSummary } from "../service/conversations";

export interface MenuAt<T> {
  x: number;
  y: number;
  target: T;
}

export type SidebarDialog =
  | { kind: "newFolder"; name: string }
  | { kind: "renameFolder"; folderId: string; name: string }
  | { kind: "userSearch"; query: string; results: UserSummary[] }
  | GroupDialog;

/** The create dialog's open state; its kind and visibility outlive it (see `GroupChoice`). */
export interface NewGroupDialog {
  kind: "newGroup";
  title: string;
  error: string | null;
}

export interface CatalogueDialog {
  kind: "catalogue";
  error: string | null;
  /** A join that waits for the group's admins: the dialog stays and says so. */
  notice?: string | null;
}

export type GroupDialog = NewGroupDialog | CatalogueDialog;

export interface GroupChoice {
  kind: GroupKind;
  visibility: GroupVisibility;
}
