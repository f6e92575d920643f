import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { expect, it, vi } from "vitest";
import { Dialog } from "./Dialog";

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
