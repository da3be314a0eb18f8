import { errorText, errorTexts, texts } from "./texts";

it("both languages hold the same keys, of the same kind", () => {
  const shape = (table: object) => Object.entries(table).map(([k, v]) => `${k}:${typeof v}`).sort();
  expect(shape(texts["zh-CN"])).toEqual(shape(texts.en));
  expect(Object.keys(texts.en)).toHaveLength(101);
  expect(Object.keys(errorTexts["zh-CN"]).sort()).toEqual(Object.keys(errorTexts.en).sort());
  expect(Object.keys(errorTexts.en)).toHaveLength(14);
});

describe("texts with counts", () => {
  const { en, "zh-CN": zh } = texts;
  it.each([
    [en.start(0), "Start"],
    [en.start(1), "Process 1 image"],
    [en.start(2), "Process 2 images"],
    [zh.start(0), "开始处理"],
    [zh.start(3), "处理 3 张图片"],
    [en.queueSummary(2, "1.5 MB"), "2 images · 1.5 MB"],
    [en.queueSummary(1, "3 KB"), "1 image · 3 KB"],
    [en.queueSummary(0, "0 B"), "0 images · 0 B"],
    [zh.queueSummary(2, "1.5 MB"), "2 张图片 · 1.5 MB"],
    [en.completed(1), "1 image completed"],
    [en.completed(12), "12 images completed"],
    [zh.completed(1), "1 张图片已完成"],
    [en.resultLine("4.0 MB", "1.2 MB", "3.5"), "4.0 MB → 1.2 MB · 3.5s"],
    [zh.resultLine("4.0 MB", "1.2 MB", "3.5"), "4.0 MB → 1.2 MB · 用时 3.5 秒"],
    [en.savedPercent(40), "40% saved"],
    [zh.savedPercent(40), "节省 40%"],
    [en.downloading(7), "Downloading 7%"],
    [zh.updateAvailable("0.2.0"), "发现新版本 0.2.0"],
    [en.aboutBody("0.1.4"), "Version 0.1.4 · Images are processed locally. No uploads, ads or automatic telemetry."],
  ])("%j", (text, expected) => {
    expect(text).toBe(expected);
  });

  it("keeps the product's punctuation", () => {
    expect([en.cancelling, zh.previewing, en.upToDate, zh.metadata, zh.noUploads]).toEqual([
      "Cancelling…",
      "正在生成预览…",
      "You're up to date",
      "元数据 (EXIF)",
      "100% 本地处理，图片不会离开电脑",
    ]);
  });

  it("says truthfully what stays on the device", () => {
    expect(en.privacyBody).toMatch(/language.*image.*output settings/);
    expect(en.privacyBody).toMatch(/ Diagnostics contain no image content or file paths\.$/);
    expect(zh.privacyBody).toMatch(/语言.*图片和输出设置.*诊断信息不包含图片内容和文件路径。$/);
  });
});

describe("errorText", () => {
  it.each([
    ["zh-CN", "decode_failed", "anything", "图片已损坏或无法读取"],
    ["en", "decode_failed", "anything", "The image is damaged or cannot be read"],
    ["fr", "busy", "", "A batch is already running"],
    ["zh-CN", "io_error", "Cannot create output folder: x", "Cannot create output folder: x"],
    ["zh-CN", "processing_error", "Command foo not found", "Command foo not found"],
    ["en", "", "", ""],
    ["en", null, undefined, ""],
    ["en", "", "details only", "details only"],
    ["en", "strange_code", "", "strange_code"],
    ["en", "toString", "", "toString"],
  ])("%s %j %j gives %j", (locale, code, details, text) => {
    expect(errorText(locale, code, details)).toBe(text);
  });
});
