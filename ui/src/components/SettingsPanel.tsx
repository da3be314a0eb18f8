import { memo, type ReactNode } from "react";
import type { Texts } from "../i18n/texts";
import {
  clampInt,
  cleanSuffix,
  conflictPolicies,
  metadataPolicies,
  presetLabel,
  presets,
  resizeDefaults,
  resizeModes,
  type ImageSettings,
} from "../lib/settings";
import type { ConflictPolicy, MetadataPolicy, OutputFormat, OutputSettings, ResizeMode, ResizeModeName } from "../types";

interface SettingsPanelProps {
  t: Texts;
  image: ImageSettings;
  output: OutputSettings;
  disabled: boolean;
  hasFolders: boolean;
  onImage(patch: Partial<ImageSettings>): void;
  onOutput(patch: Partial<OutputSettings>): void;
  onPreset(id: string): void;
}

const presetChoices = ["custom", ...presets.map((p) => p.id)] as const;

const formats: readonly [OutputFormat, keyof Texts | null, string][] = [
  ["original", "formatOriginal", ""],
  ["jpeg", null, "JPG"],
  ["png", null, "PNG"],
  ["webp", null, "WebP"],
];

const resizeLabels: Record<ResizeModeName, keyof Texts> = {
  none: "resizeNone",
  longEdge: "resizeLongEdge",
  width: "resizeWidth",
  height: "resizeHeight",
  fit: "resizeFit",
  percent: "resizePercent",
};

const metadataLabels: Record<MetadataPolicy, keyof Texts> = {
  keepAll: "metadataKeep",
  stripGps: "metadataStripGps",
  stripAll: "metadataStripAll",
};

const conflictLabels: Record<ConflictPolicy, keyof Texts> = {
  rename: "conflictRename",
  skip: "conflictSkip",
  overwrite: "conflictOverwrite",
};

export const SettingsPanel = memo(function SettingsPanel({ t, image, output, disabled, hasFolders, onImage, onOutput, onPreset }: SettingsPanelProps) {
  const png = image.format === "png";
  const text = (key: keyof Texts) => t[key] as string;
  return (
    <aside className="settings-panel">
      <h3>{t.settings}</h3>
      <SettingField label={t.preset}>
        <ChoiceSelect value={image.preset} choices={presetChoices} label={(id) => presetLabel(t, id)}
          disabled={disabled} onChange={onPreset} />
      </SettingField>
      <SettingField label={t.format}>
        <div className="segments compact">
          {formats.map(([format, key, label]) => (
            <button key={format} type="button" disabled={disabled}
              className={image.format === format ? "active" : undefined} onClick={() => onImage({ format })}>
              {key ? text(key) : label}
            </button>
          ))}
        </div>
      </SettingField>
      <SettingField label={`${t.quality} · ${png ? "—" : image.quality}`}>
        <input type="range" min={30} max={100} value={image.quality} disabled={disabled || png}
          onChange={(e) => onImage({ quality: Number(e.target.value) })} />
        {png && <small className="setting-hint">{t.qualityHintPng}</small>}
      </SettingField>
      {!png && (
        <SettingField label={t.targetSize}>
          <SwitchRow checked={image.targetKb !== null} label={t.targetSizeHint} disabled={disabled}
            onChange={(on) => onImage({ targetKb: on ? 500 : null })} />
          {image.targetKb !== null && (
            <div className="inline-inputs">
              <input type="number" min={10} max={102400} value={image.targetKb} disabled={disabled}
                onChange={(e) => onImage({ targetKb: clampInt(e.target.value, 10, 102400) })} />
              <span>KB</span>
            </div>
          )}
        </SettingField>
      )}
      <SettingField label={t.resize}>
        <ChoiceSelect value={image.resize.mode} choices={resizeModes} label={(mode) => text(resizeLabels[mode])}
          disabled={disabled} onChange={(mode) => onImage({ resize: resizeDefaults[mode] })} />
        <ResizeInputs resize={image.resize} disabled={disabled} onChange={(resize) => onImage({ resize })} />
        {image.resize.mode !== "none" && <small className="setting-hint">{t.noUpscale}</small>}
      </SettingField>
      <SettingField label={t.metadata}>
        <ChoiceSelect value={image.metadata} choices={metadataPolicies} label={(policy) => text(metadataLabels[policy])}
          disabled={disabled} onChange={(metadata) => onImage({ metadata })} />
      </SettingField>
      {(image.format === "jpeg" || image.format === "original") && (
        <SettingField label={t.background}>
          <div className="inline-inputs">
            <input type="color" value={image.background} disabled={disabled}
              onChange={(e) => onImage({ background: e.target.value })} />
            <em>{image.background.toUpperCase()}</em>
          </div>
        </SettingField>
      )}
      <h3>{t.output}</h3>
      <SettingField label={t.suffix}>
        <input type="text" maxLength={40} value={output.suffix} placeholder={t.suffixPlaceholder} disabled={disabled}
          onChange={(e) => onOutput({ suffix: cleanSuffix(e.target.value) })} />
      </SettingField>
      <SettingField label={t.conflict}>
        <ChoiceSelect value={output.conflict} choices={conflictPolicies} label={(policy) => text(conflictLabels[policy])}
          disabled={disabled} onChange={(conflict) => onOutput({ conflict })} />
      </SettingField>
      {hasFolders && (
        <SwitchRow checked={output.preserveStructure} label={t.preserveStructure} disabled={disabled}
          onChange={(preserveStructure) => onOutput({ preserveStructure })} />
      )}
      <SwitchRow checked={output.keepModifiedTime} label={t.keepModifiedTime} disabled={disabled}
        onChange={(keepModifiedTime) => onOutput({ keepModifiedTime })} />
    </aside>
  );
});

interface ChoiceSelectProps<T extends string> {
  value: T;
  choices: readonly T[];
  label(choice: T): string;
  disabled: boolean;
  onChange(choice: T): void;
}

function ChoiceSelect<T extends string>({ value, choices, label, disabled, onChange }: ChoiceSelectProps<T>) {
  return (
    <select value={value} disabled={disabled} onChange={(e) => onChange(e.target.value as T)}>
      {choices.map((choice) => (
        <option key={choice} value={choice}>
          {label(choice)}
        </option>
      ))}
    </select>
  );
}

export function SettingField({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="setting-field">
      <span className="setting-label">{label}</span>
      {children}
    </div>
  );
}

interface SwitchRowProps {
  checked: boolean;
  label: string;
  disabled: boolean;
  onChange(checked: boolean): void;
}

export function SwitchRow({ checked, label, disabled, onChange }: SwitchRowProps) {
  return (
    <label className="switch-row">
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span />
      {label}
    </label>
  );
}

interface ResizeInputsProps {
  resize: ResizeMode;
  disabled: boolean;
  onChange(resize: ResizeMode): void;
}

const maxPixels = 30000;

export function ResizeInputs({ resize, disabled, onChange }: ResizeInputsProps) {
  const pixelInput = (value: number, set: (n: number) => ResizeMode, max = maxPixels) => (
    <input type="number" min={1} max={max} value={value ?? ""} disabled={disabled}
      onChange={(e) => onChange(set(clampInt(e.target.value, 1, max)))} />
  );
  switch (resize.mode) {
    case "none":
      return null;
    case "longEdge":
    case "width":
    case "height":
      return (
        <div className="inline-inputs">
          {pixelInput(resize.pixels, (pixels) => ({ mode: resize.mode, pixels }))}
          <span>px</span>
        </div>
      );
    case "fit":
      return (
        <div className="inline-inputs">
          {pixelInput(resize.width, (width) => ({ ...resize, width }))}
          <span>×</span>
          {pixelInput(resize.height, (height) => ({ ...resize, height }))}
          <span>px</span>
        </div>
      );
    case "percent":
      return (
        <div className="inline-inputs">
          {pixelInput(resize.percent, (percent) => ({ mode: "percent", percent }), 100)}
          <span>%</span>
        </div>
      );
  }
}
