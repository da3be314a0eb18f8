import { initialLocale } from "../i18n/locale";
import { readStored, readStoredRaw, writeStored, writeStoredRaw } from "./storage";

const defaults = { a: 1, b: { c: 2 } };

beforeEach(() => localStorage.clear());

describe("readStored", () => {
  it.each([
    ["absent", null, defaults],
    ["empty", "", defaults],
    ["not JSON", "{oops", defaults],
    ["a JSON string", '"abc"', defaults],
    ["a JSON array", "[1,2]", defaults],
    ["JSON null", "null", defaults],
    ["a number", "5", defaults],
    ["an object", '{"a":5}', { a: 5, b: { c: 2 } }],
    ["an object replacing a nested record whole", '{"b":{"d":3}}', { a: 1, b: { d: 3 } }],
    ["an object with extra keys", '{"z":true}', { a: 1, b: { c: 2 }, z: true }],
  ])("%s gives the right record", (_, stored, expected) => {
    if (stored !== null) localStorage.setItem("fennow.rec", stored);
    expect(readStored("rec", defaults)).toEqual(expected);
  });

  it("never hands out the defaults object itself", () => {
    expect(readStored("rec", defaults)).not.toBe(defaults);
  });
});

describe("storage that refuses", () => {
  it("reads defaults and ignores writes when every access throws", () => {
    const refuse = () => {
      throw new DOMException("denied", "SecurityError");
    };
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(refuse);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(refuse);
    expect(readStored("rec", defaults)).toEqual(defaults);
    expect(readStoredRaw("locale")).toBeNull();
    expect(() => writeStored("rec", defaults)).not.toThrow();
    expect(() => writeStoredRaw("locale", "en")).not.toThrow();
    expect(initialLocale()).toMatch(/^(en|zh-CN)$/);
  });
});

it("writes JSON under the prefix, and raw text unchanged", () => {
  writeStored("image", { q: 1 });
  writeStoredRaw("locale", "zh-CN");
  expect(localStorage.getItem("fennow.image")).toBe('{"q":1}');
  expect(localStorage.getItem("fennow.locale")).toBe("zh-CN");
});

describe("initialLocale", () => {
  it.each([
    ["zh-CN", "en-US", "zh-CN"],
    ["en", "zh-CN", "en"],
    ["EN", "zh-CN", "zh-CN"],
    ["zh-cn", "en-GB", "en"],
    ["", "zh-TW", "zh-CN"],
    [null, "zh-HK", "zh-CN"],
    [null, "ZH", "zh-CN"],
    [null, "de-DE", "en"],
    [null, "", "en"],
  ])("stored %j with system language %j gives %s", (stored, system, locale) => {
    if (stored !== null) localStorage.setItem("fennow.locale", stored);
    vi.spyOn(navigator, "language", "get").mockReturnValue(system);
    expect(initialLocale()).toBe(locale);
    // the system's choice is never written
    expect(localStorage.getItem("fennow.locale")).toBe(stored);
  });
});
