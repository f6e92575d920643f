import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { createGroup, fetchCatalogue, joinGroup, type CatalogueEntry } from "../service/groups";
import { failureText } from "../service/request";
import type { GroupChoice, GroupDialog, SidebarDialog } from "./chatListModel";

export interface GroupDialogLinks {
  /** The session's token when the action runs; none in the guest preview. */
  token: () => string | undefined;
  setDialog: (change: (open: SidebarDialog | null) => SidebarDialog | null) => void;
  /** Reloads the conversation list after the service took a change. */
  refresh: () => Promise<void>;
}

/** The id a catalogue entry can be joined by; an entry without one offers no joining. */
export function catalogueEntryId(entry: CatalogueEntry): string | null {
  const { id } = entry;
  if (typeof id === "number" && Number.isFinite(id)) return String(id);
  return typeof id === "string" && id !== "" ? id : null;
}

/**
 * The create and catalogue dialogs of the sidebar menu. They share the sidebar's one dialog slot,
 * while the choices of kind and visibility and the catalogue's last entries live here, so that
 * they are still there the next time a dialog opens.
 */
export function useGroupDialogs(links: GroupDialogLinks) {
  const [choice, setChoice] = useState<GroupChoice>({ kind: "group", visibility: "private" });
  const [catalogue, setCatalogue] = useState<CatalogueEntry[]>([]);
  const linksRef = useRef(links);
  useLayoutEffect(() => {
    linksRef.current = links;
  });
  // A second press while the service has not answered yet must not create a second group.
  const creating = useRef(false);

  /** Sets the error of the dialog of this kind, if it is still the one open. */
  const showError = useCallback((kind: GroupDialog["kind"], error: string | null) => {
    linksRef.current.setDialog((open) => (open?.kind === kind ? { ...open, error } : open));
  }, []);

  const closeIf = useCallback((kind: GroupDialog["kind"]) => {
    linksRef.current.setDialog((open) => (open?.kind === kind ? null : open));
  }, []);

  const openCreate = useCallback(() => {
    linksRef.current.setDialog(() => ({ kind: "newGroup", title: "", error: null }));
  }, []);

  const openCatalogue = useCallback(() => {
    linksRef.current.setDialog(() => ({ kind: "catalogue", error: null, notice: null }));
    const token = linksRef.current.token();
    if (!token) return;
    fetchCatalogue(token).then(
      (entries) => {
        // An answer for a session that has ended belongs to nobody on screen now.
        if (linksRef.current.token() === token) setCatalogue(entries);
      },
      () => {
        // Without an answer the entries loaded last stay.
      },
    );
  }, []);

  const createNamed = useCallback(
    async (title: string) => {
      const trimmed = title.trim();
      const token = linksRef.current.token();
      if (!trimmed || !token || creating.current) return;
      creating.current = true;
      showError("newGroup", null);
      try {
        await createGroup(token, trimmed, choice.kind, choice.visibility, "");
      } catch (failure) {
        showError("newGroup", failureText(failure));
        return;
      } finally {
        creating.current = false;
      }
      closeIf("newGroup");
      await linksRef.current.refresh();
    },
    [choice, showError, closeIf],
  );

  const join = useCallback(
    async (entry: CatalogueEntry) => {
      const id = catalogueEntryId(entry);
      const token = linksRef.current.token();
      if (id === null || !token) return;
      linksRef.current.setDialog((open) =>
        open?.kind === "catalogue" ? { ...open, error: null, notice: null } : open,
      );
      let pending: string | null;
      try {
        pending = await joinGroup(token, id);
      } catch (failure) {
        showError("catalogue", failureText(failure));
        return;
      }
      if (pending !== null) {
        linksRef.current.setDialog((open) =>
          open?.kind === "catalogue" ? { ...open, notice: pending } : open,
        );
        return;
      }
      closeIf("catalogue");
      await linksRef.current.refresh();
    },
    [showError, closeIf],
  );

  /** Logging out: the next account must not see this one's catalogue. */
  const reset = useCallback(() => setCatalogue([]), []);

  return { choice, setChoice, catalogue, openCreate, openCatalogue, createNamed, join, reset };
}

export type GroupDialogs = ReturnType<typeof useGroupDialogs>;
