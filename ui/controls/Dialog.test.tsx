import { fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { Dialog } from "./Dialog";
import { MenuEntry, PointerMenu } from "./PointerMenu";

function renderDialog() {
  const onClose = vi.fn();
  const onCreate = vi.fn();
  const view = render(
    <Dialog
      title="Новая папка"
      onClose={onClose}
      actions={
        <>
          <button className="tg-btn-secondary" onClick={onClose}>
            Отмена
          </button>
          <button className="tg-btn-primary" onClick={onCreate}>
            Создать
          </button>
        </>
      }
    >
      <input className="tg-field-input" placeholder="Название папки" />
    </Dialog>,
  );
  return { ...view, onClose, onCreate };
}

it("closes on the backdrop and on its close button, not on clicks inside", async () => {
  const { container, onClose } = renderDialog();
  await userEvent.click(screen.getByPlaceholderText("Название папки"));
  await userEvent.click(screen.getByRole("dialog", { name: "Новая папка" }));
  expect(onClose).not.toHaveBeenCalled();
  await userEvent.click(container.querySelector(".tg-modal-backdrop")!);
  expect(onClose).toHaveBeenCalledTimes(1);
  await userEvent.click(screen.getByRole("button", { name: "Закрыть" }));
  expect(onClose).toHaveBeenCalledTimes(2);
});

it("puts the actions in the bottom row, cancel first", () => {
  const { container } = renderDialog();
  const row = container.querySelector(".tg-modal-actions")!;
  expect([...row.querySelectorAll("button")].map((b) => b.textContent)).toEqual([
    "Отмена",
    "Создать",
  ]);
  expect(container.querySelector(".tg-modal-head")).toHaveTextContent("Новая папка");
});

function Opener({ withField, onClose }: { withField: boolean; onClose?: () => void }) {
  const [open, setOpen] = useState(false);
  const close = () => {
    onClose?.();
    setOpen(false);
  };
  return (
    <>
      <button onClick={() => setOpen(true)}>Открыть</button>
      <input placeholder="Поиск" />
      {open && (
        <Dialog
          title="Найти собеседника"
          onClose={close}
          actions={<button onClick={close}>Отмена</button>}
        >
          {withField ? <input placeholder="Телефон" /> : <p>Без полей</p>}
        </Dialog>
      )}
    </>
  );
}

describe("from the keyboard", () => {
  it.each([
    { withField: true, focused: () => screen.getByPlaceholderText("Телефон") },
    { withField: false, focused: () => screen.getByRole("dialog") },
  ])(
    "a dialog (with a field: $withField) takes focus on opening and gives it back on Escape",
    async ({ withField, focused }) => {
      const onClose = vi.fn();
      const user = userEvent.setup();
      render(<Opener withField={withField} onClose={onClose} />);
      await user.tab();
      const opener = screen.getByRole("button", { name: "Открыть" });
      expect(opener).toHaveFocus();
      await user.keyboard("{Enter}");
      expect(focused()).toHaveFocus();

      await user.keyboard("{Escape}");
      expect(onClose).toHaveBeenCalledTimes(1);
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(opener).toHaveFocus();
    },
  );

  it("gives focus back when closed by a button inside, and Escape does nothing once closed", async () => {
    const onClose = vi.fn();
    const user = userEvent.setup();
    render(<Opener withField onClose={onClose} />);
    await user.click(screen.getByRole("button", { name: "Открыть" }));
    await user.click(screen.getByRole("button", { name: "Отмена" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("button", { name: "Открыть" })).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    { keys: "{Tab}", from: "Отмена", to: "Закрыть" },
    { keys: "{Shift>}{Tab}{/Shift}", from: "Закрыть", to: "Отмена" },
    { keys: "{Tab}", from: "Закрыть", to: "Телефон" },
    { keys: "{Shift>}{Tab}{/Shift}", from: "Телефон", to: "Закрыть" },
  ])("keeps Tab inside: $keys from $from goes to $to", async ({ keys, from, to }) => {
    const user = userEvent.setup();
    render(<Opener withField />);
    await user.click(screen.getByRole("button", { name: "Открыть" }));
    const dialog = screen.getByRole("dialog");
    const named = (name: string) =>
      name === "Телефон"
        ? within(dialog).getByPlaceholderText(name)
        : within(dialog).getByRole("button", { name });
    named(from).focus();
    await user.keyboard(keys);
    expect(named(to)).toHaveFocus();
  });

  it("leaves an Escape that ends an input method's composition to the input", async () => {
    const onClose = vi.fn();
    render(<Opener withField onClose={onClose} />);
    await userEvent.click(screen.getByRole("button", { name: "Открыть" }));
    const field = screen.getByPlaceholderText("Телефон");
    fireEvent.keyDown(field, { key: "Escape", isComposing: true });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(field, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("Escape closes only the overlay on top: a menu over a dialog first, then the dialog", async () => {
    const closeDialog = vi.fn();
    const closeMenu = vi.fn();
    const user = userEvent.setup();
    const view = render(
      <Dialog title="Папка" onClose={closeDialog}>
        <input placeholder="Название" />
      </Dialog>,
    );
    view.rerender(
      <>
        <Dialog title="Папка" onClose={closeDialog}>
          <input placeholder="Название" />
        </Dialog>
        <PointerMenu x={1} y={1} width={10} height={10} onClose={closeMenu}>
          <MenuEntry onSelect={() => {}}>Переименовать папку</MenuEntry>
        </PointerMenu>
      </>,
    );
    await user.keyboard("{Escape}");
    expect(closeMenu).toHaveBeenCalledTimes(1);
    expect(closeDialog).not.toHaveBeenCalled();
    view.rerender(
      <Dialog title="Папка" onClose={closeDialog}>
        <input placeholder="Название" />
      </Dialog>,
    );
    await user.keyboard("{Escape}");
    expect(closeDialog).toHaveBeenCalledTimes(1);
    expect(closeMenu).toHaveBeenCalledTimes(1);
  });
});

it("is named by its title, which is a second-level heading", () => {
  renderDialog();
  const dialog = screen.getByRole("dialog", { name: "Новая папка" });
  const heading = within(dialog).getByRole("heading", { level: 2, name: "Новая папка" });
  expect(dialog).toHaveAttribute("aria-labelledby", heading.id);
});

it("keeps Tab inside a dialog whose last stop is a frame: from the frame back to the first", async () => {
  render(
    <Dialog title="Плеер" onClose={() => {}}>
      <iframe title="Видео" src="about:blank" />
    </Dialog>,
  );
  const frame = screen.getByTitle("Видео");
  const close = screen.getByRole("button", { name: "Закрыть" });
  close.focus();
  await userEvent.tab({ shift: true });
  expect(document.activeElement).toBe(frame);
  // Keys pressed in the frame's page never reach this one; Tab on the frame element itself does.
  fireEvent.keyDown(frame, { key: "Tab" });
  expect(document.activeElement).toBe(close);
});
