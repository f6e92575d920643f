import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { Attachment } from "../service/media";
import { fakeBaseUrl, installFakeHost } from "../test/fakeHost";
import { ImageCarousel } from "./ImageCarousel";

const image = (id: string): Attachment => ({
  id,
  filename: `${id}.jpg`,
  media_type: "image/jpeg",
  size: 1000,
  url: `/v2/comm/v1/attachments/${id}`,
  no_download: false,
});

describe("ImageCarousel", () => {
  beforeEach(() => {
    installFakeHost();
  });

  it("steps through its images in both directions and wraps around", async () => {
    const user = userEvent.setup();
    const onPreview = vi.fn();
    const { container } = render(
      <ImageCarousel images={[image("a"), image("b"), image("c")]} onPreview={onPreview} />,
    );
    const badge = container.querySelector(".tg-carousel-badge")!;
    expect(badge).toHaveTextContent("1 / 3");
    expect(await screen.findByAltText("a.jpg")).toHaveAttribute(
      "src",
      `${fakeBaseUrl}/v2/comm/v1/attachments/a`,
    );

    await user.click(screen.getByRole("button", { name: "Предыдущее изображение" }));
    expect(badge).toHaveTextContent("3 / 3");
    expect(badge).toHaveAttribute("aria-live", "polite");
    expect(await screen.findByAltText("c.jpg")).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "Следующее изображение" }));
    expect(badge).toHaveTextContent("1 / 3");

    const dots = container.querySelectorAll(".tg-carousel-dot");
    expect(dots).toHaveLength(3);
    await user.click(dots[1]);
    expect(badge).toHaveTextContent("2 / 3");
    expect(dots[1]).toHaveClass("active");
    expect(dots[0]).not.toHaveClass("active");

    // The picture is a button named by its file name: the keyboard opens it too.
    screen.getByRole("button", { name: "b.jpg" }).focus();
    await user.keyboard("{Enter}");
    expect(onPreview).toHaveBeenCalledWith(`${fakeBaseUrl}/v2/comm/v1/attachments/b`, "b.jpg");
  });

  it("shows the loading line for an image whose URL has not been resolved", async () => {
    const host = installFakeHost();
    host.invoke = () => new Promise(() => {});
    render(<ImageCarousel images={[image("a"), image("b")]} onPreview={() => {}} />);
    expect(screen.getByText("Загрузка a.jpg...")).toBeInTheDocument();
  });
});
