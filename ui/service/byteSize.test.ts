import { formatBytes, percentDone, transferText } from "./byteSize";

describe("sizes as people read them", () => {
  it.each([
    [0, "0 Б"],
    [1023, "1023 Б"],
    [1024, "1 КБ"],
    [49357, "48,2 КБ"],
    [1024 ** 2 - 1, "1024 КБ"],
    [200 * 1024 ** 2, "200 МБ"],
    [3.5 * 1024 ** 3, "3,5 ГБ"],
  ])("%i bytes read %s", (size, text) => {
    expect(formatBytes(size)).toBe(text);
  });

  it.each([
    [12.5 * 1024 ** 2, 200 * 1024 ** 2, "12,5 из 200 МБ"],
    [0, 90 * 1024 ** 2, "0 из 90 МБ"],
    [512 * 1024 ** 2, 2 * 1024 ** 3, "0,5 из 2 ГБ"],
    [300, 3000, "0,3 из 2,9 КБ"],
    [5 * 1024 ** 2, 0, "5 МБ"],
  ])("%i of %i reads %s", (done, total, text) => {
    expect(transferText(done, total)).toBe(text);
  });

  it.each([
    [0, 200, 0],
    [199, 200, 99],
    [200, 200, 100],
    [250, 200, 100],
    [10, 0, 0],
  ])("%i of %i is %i percent", (done, total, percent) => {
    expect(percentDone(done, total)).toBe(percent);
  });
});
