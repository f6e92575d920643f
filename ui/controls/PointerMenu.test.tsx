import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Pencil } from "lucide-react";
import { useState } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { MenuEntry, PointerMenu, keepInside, menuPosition } from "./PointerMenu";

const viewport = { width: 1000, height: 700 };

it.each([
  ["in the open", 100, 120, { left: 100, top: 120 }],
  ["near the right edge", 900, 120, { left: 780, top: 120 }],
  ["near the bottom edge", 100, 650, { left: 100, top: 540 }],
  ["in the lower right corner", 995, 695, { left: 780, top: 540 }],
])("a 220×160 menu opened %s is pulled back into the window", (_label, x, y, position) => {
  expect(menuPosition(x, y, 220, 160, viewport)).toEqual(position);
});

const { innerWidth, innerHeight } = window;
afterEach(() => {
  Object.assign(window, { innerWidth, innerHeight });
});

it("a menu right-clicked near the lower right corner stays inside the window", () => {
  Object.assign(window, { innerWidth: 1280, innerHeight: 800 });
  render(
    <PointerMenu x={1275} y={790} width={230} height={280} label="Диалог" onClose={() => undefined}>
      <MenuEntry onSelect={() => undefined}>Убрать в архив</MenuEntry>
    </PointerMenu>,
  );
  const menu = screen.getByRole("menu", { name: "Диалог" });
  expect(menu).toHaveClass("tg-context-menu");
  expect(menu.style.left).toBe("1050px");
  expect(menu.style.top).toBe("520px");
});

it.each([
  ["that fits stays where it was placed", { left: 100, top: 120 }, [250, 269], [100, 120]],
  ["ending below the window moves up", { left: 100, top: 540 }, [250, 269], [100, 431]],
  ["ending right of the window moves left", { left: 780, top: 120 }, [250, 269], [750, 120]],
  ["larger than the window stops at its top left", { left: 300, top: 200 }, [1200, 900], [0, 0]],
])("a laid-out menu %s", (_label, position, [width, height], [left, top]) => {
  expect(keepInside(position, { width, height }, viewport)).toEqual({ left, top });
});

it.each([
  // The message menu on one's own message reserves 240 px but lays out at about 269.
  ["taller than its reservation near the bottom", 300, 760, 200, 269, "300px", "511px"],
  ["wider than its reservation near the right edge", 1190, 100, 250, 200, "950px", "100px"],
  ["smaller than its reservation near the bottom", 300, 760, 200, 120, "300px", "540px"],
])(
  "a menu %s ends inside the window once it is laid out",
  (_label, x, y, measuredWidth, measuredHeight, left, top) => {
    Object.assign(window, { innerWidth: 1200, innerHeight: 780 });
    const measure = vi
      .spyOn(HTMLElement.prototype, "getBoundingClientRect")
      .mockImplementation(function (this: HTMLElement) {
        const size =
          this.getAttribute("role") === "menu" ? [measuredWidth, measuredHeight] : [0, 0];
        return new DOMRect(0, 0, size[0], size[1]);
      });
    try {
      render(
        <PointerMenu x={x} y={y} width={210} height={240} label="Сообщение" onClose={() => {}}>
          <MenuEntry onSelect={() => undefined}>Удалить</MenuEntry>
        </PointerMenu>,
      );
      const menu = screen.getByRole("menu", { name: "Сообщение" });
      expect([menu.style.left, menu.style.top]).toEqual([left, top]);
    } finally {
      measure.mockRestore();
    }
  },
);

it("keeps its clicks from the layout and suppresses the web view's own menu", async () => {
  const layoutClick = vi.fn();
  const onSelect = vi.fn();
  render(
    <div onClick={layoutClick}>
      <PointerMenu x={10} y={10} width={220} height={160} onClose={() => undefined}>
        <MenuEntry icon={Pencil} onSelect={onSelect}>
          Переименовать папку
        </MenuEntry>
        <MenuEntry danger onSelect={() => undefined}>
          Удалить папку
        </MenuEntry>
      </PointerMenu>
    </div>,
  );
  await userEvent.click(screen.getByRole("menuitem", { name: "Переименовать папку" }));
  expect(onSelect).toHaveBeenCalledTimes(1);
  expect(layoutClick).not.toHaveBeenCalled();
  expect(screen.getByRole("menuitem", { name: "Удалить папку" })).toHaveClass(
    "tg-context-item",
    "danger",
  );
  expect(fireEvent.contextMenu(screen.getByRole("menu"))).toBe(false);
});

it("takes focus onto its first entry, moves with the arrows, closes on Escape and gives focus back", async () => {
  function Owner() {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button onClick={() => setOpen(true)}>Папка</button>
        {open && (
          <PointerMenu x={10} y={10} width={220} height={160} onClose={() => setOpen(false)}>
            <MenuEntry onSelect={() => undefined}>Переименовать папку</MenuEntry>
            <MenuEntry onSelect={() => undefined}>Удалить папку</MenuEntry>
          </PointerMenu>
        )}
      </>
    );
  }
  const user = userEvent.setup();
  render(<Owner />);
  await user.tab();
  await user.keyboard("{Enter}");
  expect(screen.getByRole("menuitem", { name: "Переименовать папку" })).toHaveFocus();
  await user.tab();
  expect(screen.getByRole("menuitem", { name: "Удалить папку" })).toHaveFocus();
  // The arrows go round the entries; Home and End jump to the ends.
  await user.keyboard("{ArrowDown}");
  expect(screen.getByRole("menuitem", { name: "Переименовать папку" })).toHaveFocus();
  await user.keyboard("{ArrowUp}");
  expect(screen.getByRole("menuitem", { name: "Удалить папку" })).toHaveFocus();
  await user.keyboard("{Home}");
  expect(screen.getByRole("menuitem", { name: "Переименовать папку" })).toHaveFocus();
  await user.keyboard("{End}");
  expect(screen.getByRole("menuitem", { name: "Удалить папку" })).toHaveFocus();
  await user.keyboard("{Escape}");
  expect(screen.queryByRole("menu")).toBeNull();
  expect(screen.getByRole("button", { name: "Папка" })).toHaveFocus();
});
