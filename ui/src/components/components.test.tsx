import { fireEvent, render, screen } from "@testing-library/react";
import { useSettings } from "../hooks/useSettings";
import { texts } from "../i18n/texts";
import type { QueueEntry } from "../lib/queue";
import { queueStats } from "../lib/queue";
import type { ItemResult } from "../types";
import { fileMetaText } from "./FileRow";
import { QueueCard } from "./QueueCard";
import { SettingsPanel } from "./SettingsPanel";

const t = texts.en;

const done: ItemResult = {
  inputPath: "/a.png", outputPath: "/out/a.jpg", status: "done", inputBytes: 1048576, outputBytes: 262144,
  width: 800, height: 600, sourceWidth: 1600, sourceHeight: 1200, format: "jpg", qualityUsed: 82, targetMet: false,
  colorConverted: true, alphaFlattened: true, errorCode: null, error: null, durationMs: 3,
};

const entry = (patch: Partial<QueueEntry>): QueueEntry => ({
  path: "/a.png", root: null, relativePath: "a.png", size: 1048576, format: "png", animated: false,
  name: "a.png", status: "ready", ...patch,
});

describe("the detail line of a row", () => {
  it.each([
    ["ready", entry({}), "en", "1.0 MB · PNG"],
    ["done with every note", entry({ status: "done", result: done }), "en",
      "1.0 MB · PNG · → JPG 800×600 · 256 KB · Target size not reached; smallest result saved · Converted to sRGB · Transparency filled with background"],
    ["done without a target", entry({ status: "done", result: { ...done, targetMet: null, colorConverted: false, alphaFlattened: false } }), "en",
      "1.0 MB · PNG · → JPG 800×600 · 256 KB"],
    ["skipped", entry({ status: "skipped" }), "zh-CN", "1.0 MB · PNG · 已存在同名文件，已跳过"],
    ["a known error", entry({ status: "error", errorCode: "disk_full", error: "No space left on device (os error 28)" }), "zh-CN",
      "1.0 MB · PNG · 磁盘空间不足"],
    ["an unknown error", entry({ status: "error", errorCode: "io_error", error: "Permission denied (os error 13)" }), "zh-CN",
      "1.0 MB · PNG · Permission denied (os error 13)"],
    ["unsupported without format", entry({ status: "unsupported", format: null, errorCode: "unsupported_format" }), "en",
      "1.0 MB · Unsupported image format"],
  ] as const)("%s", (_, row, locale, text) => {
    expect(fileMetaText(row, texts[locale], locale)).toBe(text);
  });
});

describe("the queue card", () => {
  const props = {
    t, locale: "en" as const, dragging: false, durationMs: 1250,
    onChooseFiles: vi.fn(), onChooseFolder: vi.fn(), onClear: vi.fn(), onRemove: vi.fn(), onOpen: vi.fn(), onOpenOutput: vi.fn(),
  };
  const items = [
    entry({ path: "/a.png", status: "done", result: { ...done, outputBytes: 2097152 } }),
    entry({ path: "/b.png", relativePath: "", name: "b.png", status: "error", errorCode: "decode_failed" }),
    entry({ path: "/c.png", status: "processing" }),
  ];

  it("never shows a negative saving, and sums what is done", () => {
    render(<QueueCard {...props} items={items} paths={items.map((i) => i.path)} stats={queueStats(items)} running={false} onRetryFailed={vi.fn()} />);
    expect(document.querySelector(".saved-badge")!.textContent).toBe("−0%");
    expect(document.querySelector(".result-bar")!.textContent).toContain("1.0 MB → 2.0 MB · 1.3s");
    expect(screen.getByText("0% saved")).toBeTruthy();
    expect(screen.getByTitle("/b.png").textContent).toBe("b.png");
    expect(screen.getByText("Retry failed")).toBeTruthy();
    expect(document.querySelectorAll(".remove-file")).toHaveLength(3);
    expect(document.querySelector(".working")!.textContent).toBe("Processing");
  });

  it("while a run is going: buttons disabled, no remove buttons and no result bar", () => {
    render(<QueueCard {...props} items={items} paths={items.map((i) => i.path)} stats={queueStats(items)} running onRetryFailed={vi.fn()} />);
    for (const name of ["Add images", "Add folder", "Retry failed", "Clear"]) {
      expect(screen.getByText(name).closest("button")!.disabled).toBe(true);
    }
    expect(document.querySelectorAll(".remove-file")).toHaveLength(0);
    expect(document.querySelector(".result-bar")).toBeNull();
  });

  it("draws only the rows in view of a long queue", () => {
    const many = Array.from({ length: 5000 }, (_, i) => entry({ path: `/p/${i}.png`, relativePath: `${i}.png` }));
    render(<QueueCard {...props} items={many} paths={many.map((i) => i.path)} stats={queueStats(many)} running={false} />);
    const drawn = document.querySelectorAll(".file-row");
    expect(drawn.length).toBeGreaterThan(10);
    expect(drawn.length).toBeLessThan(40);
    expect(drawn[0].textContent).toContain("0.png");
    expect((document.querySelector(".file-rows") as HTMLElement).style.height).toBe(`${5000 * 60}px`);
  });

  it("offers retry only while an entry has failed", () => {
    const fine = items.slice(0, 1);
    render(<QueueCard {...props} items={fine} paths={fine.map((i) => i.path)} stats={queueStats(fine)} running={false} onRetryFailed={vi.fn()} />);
    expect(screen.queryByText("Retry failed")).toBeNull();
  });
});

function Panel({ hasFolders = false, disabled = false }) {
  const s = useSettings();
  return (
    <>
      <SettingsPanel t={t} image={s.image} output={s.output} disabled={disabled} hasFolders={hasFolders}
        drafts={s.drafts} onImage={s.updateImage} onOutput={s.updateOutput} onPreset={s.applyPreset}
        onEdit={s.editField} onCommit={s.commitField} />
      <output data-testid="options">{JSON.stringify(s.options)}</output>
      <output data-testid="stored">{JSON.stringify(s.image)}</output>
      <output data-testid="output">{JSON.stringify(s.output)}</output>
    </>
  );
}

const options = () => JSON.parse(screen.getByTestId("options").textContent!);
const stored = () => JSON.parse(screen.getByTestId("stored").textContent!);
const field = (label: string) => screen.getByText(label).closest(".setting-field") as HTMLElement;

describe("the settings panel", () => {
  beforeEach(() => localStorage.clear());

  it("keeps the target size as typed, stores what lies in its range at once, and clamps the rest when left", () => {
    render(<Panel />);
    fireEvent.click(screen.getByText("Max per image (KB)"));
    const input = screen.getByLabelText("Target size (KB)") as HTMLInputElement;
    expect(input.value).toBe("500");
    const steps: [string, number][] = [];
    for (const typed of ["", "2", "20", "200000"]) {
      fireEvent.change(input, { target: { value: typed } });
      steps.push([input.value, stored().targetKb]);
    }
    expect(steps).toEqual([["", 500], ["2", 500], ["20", 20], ["200000", 20]]);
    // A run or a preview started now would use the clamped value of what is typed.
    expect(options().targetBytes).toBe(102400 * 1024);
    fireEvent.change(input, { target: { value: "20" } });
    fireEvent.blur(input);
    expect([input.value, stored().targetKb]).toEqual(["20", 20]);
    fireEvent.change(input, { target: { value: "5" } });
    expect(input.value).toBe("5");
    fireEvent.keyDown(input, { key: "Enter" });
    expect([input.value, stored().targetKb]).toEqual(["10", 10]);
    fireEvent.change(input, { target: { value: "105" } });
    fireEvent.blur(input);
    expect(options().targetBytes).toBe(105 * 1024);
    fireEvent.click(screen.getByText("PNG"));
    expect(screen.queryByText("Target size")).toBeNull();
    expect(screen.getByText("Quality · —")).toBeTruthy();
    expect((field("Quality · —").querySelector("input") as HTMLInputElement).disabled).toBe(true);
    expect(screen.getByText("PNG is lossless; quality does not apply")).toBeTruthy();
    expect(options()).toMatchObject({ format: "png", quality: 82, targetBytes: 107520 });
    expect(screen.queryByText("Background for transparency")).toBeNull();
  });

  it("each size mode starts from its defaults and clamps its fields once they are left", () => {
    render(<Panel />);
    const select = screen.getByRole("combobox", { name: "Size" });
    const type = (label: string, value: string) => {
      const input = screen.getByLabelText(label) as HTMLInputElement;
      fireEvent.change(input, { target: { value } });
      const typed = input.value;
      fireEvent.blur(input);
      return [typed, input.value];
    };
    fireEvent.change(select, { target: { value: "longEdge" } });
    expect(type("Long edge (px)", "40000")).toEqual(["40000", "30000"]);
    expect(options().resize).toEqual({ mode: "longEdge", pixels: 30000 });
    fireEvent.change(select, { target: { value: "fit" } });
    expect(options().resize).toEqual({ mode: "fit", width: 1200, height: 1200 });
    expect(type("Height (px)", "2.5")).toEqual(["2.5", "3"]);
    expect(options().resize).toEqual({ mode: "fit", width: 1200, height: 3 });
    fireEvent.change(select, { target: { value: "percent" } });
    expect(type("Percent (%)", "150")).toEqual(["150", "100"]);
    expect(options().resize).toEqual({ mode: "percent", percent: 100 });
    expect(screen.getByText("%")).toBeTruthy();
    fireEvent.change(select, { target: { value: "none" } });
    expect(field("Size").querySelectorAll("input")).toHaveLength(0);
    expect(screen.queryByText("Only shrinks, never enlarges")).toBeNull();
  });

  it("drops a half-typed size when the mode changes, and a stored preset stays while nothing changes", () => {
    render(<Panel />);
    fireEvent.change(screen.getByRole("combobox", { name: "Preset" }), { target: { value: "shopify" } });
    const edge = screen.getByLabelText("Long edge (px)") as HTMLInputElement;
    fireEvent.blur(edge);
    fireEvent.change(edge, { target: { value: "2048" } });
    fireEvent.keyDown(edge, { key: "Enter" });
    expect(stored().preset).toBe("shopify");
    fireEvent.change(edge, { target: { value: "7" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Size" }), { target: { value: "width" } });
    expect((screen.getByLabelText("Width (px)") as HTMLInputElement).value).toBe("1200");
    expect(options().resize).toEqual({ mode: "width", pixels: 1200 });
  });

  it("names every control", () => {
    render(<Panel hasFolders />);
    fireEvent.click(screen.getByText("Max per image (KB)"));
    for (const name of ["Preset", "Size", "Metadata (EXIF)", "If file exists"]) expect(screen.getByRole("combobox", { name })).toBeTruthy();
    expect(screen.getByRole("slider", { name: "Quality · 82" })).toBeTruthy();
    expect(screen.getByRole("group", { name: "Format" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Keep original", pressed: true })).toBeTruthy();
    expect(screen.getByLabelText("Background for transparency")).toBeTruthy();
    expect(screen.getByRole("textbox", { name: "File name suffix" })).toBeTruthy();
    expect(screen.getByRole("spinbutton", { name: "Target size (KB)" })).toBeTruthy();
    expect(screen.getByRole("complementary", { name: "Output settings" })).toBeTruthy();
  });

  it("a preset fills format, quality and size; a click on the active format makes it custom", () => {
    render(<Panel />);
    const preset = field("Preset").querySelector("select")!;
    fireEvent.change(preset, { target: { value: "thumbnail" } });
    expect(screen.getByText("WebP").className).toBe("active");
    expect(screen.getByText("Quality · 75")).toBeTruthy();
    fireEvent.click(screen.getByText("WebP"));
    expect(preset.value).toBe("custom");
  });

  it("strips what a file name cannot hold from the suffix, and shows the structure switch only for folders", () => {
    localStorage.setItem("fennow.output", JSON.stringify({ preserveStructure: true }));
    const { unmount } = render(<Panel />);
    fireEvent.change(field("File name suffix").querySelector("input")!, { target: { value: "-web?" } });
    expect(JSON.parse(screen.getByTestId("output").textContent!).suffix).toBe("-web");
    expect(screen.queryByText("Keep folder structure")).toBeNull();
    unmount();
    render(<Panel hasFolders />);
    expect(screen.getByText("Keep folder structure")).toBeTruthy();
  });

  it("shows the background in upper case, and disables everything during a run", () => {
    render(<Panel disabled />);
    expect(screen.getByText("#FFFFFF")).toBeTruthy();
    const controls = document.querySelectorAll(".settings-panel input, .settings-panel select, .settings-panel button");
    expect([...controls].every((c) => (c as HTMLInputElement).disabled)).toBe(true);
  });
});
