import { memo, useId, type ReactNode } from "react";
import type { Texts } from "../i18n/texts";
import {
  cleanSuffix,
  conflictPolicies,
  metadataPolicies,
  presetLabel,
  presets,
  resizeDefaults,
  numberRanges,
  resizeModes,
  type Drafts,
  type ImageSettings,
  type NumberFieldName,
} from "../lib/settings";
import type { ConflictPolicy, MetadataPolicy, OutputFormat, OutputSettings, ResizeMode, ResizeModeName } from "../types";

interface SettingsPanelProps {
  t: Texts;
  image: ImageSettings;
  output: OutputSettings;
  disabled: boolean;
  hasFolders: boolean;
  /** Texts being typed into number fields; shown instead of the stored values. */
  drafts?: Drafts;
  onImage(patch: Partial<ImageSettings>): void;
  onOutput(patch: Partial<OutputSettings>): void;
  onPreset(id: string): void;
  onEdit?(name: NumberFieldName, text: string): void;
  onCommit?(name: NumberFieldName): void;
}

/** How a number field reports typing and its end (leaving it or Enter). */
interface NumberEditing {
  drafts: Drafts;
  onEdit(name: NumberFieldName, text: string): void;
  onCommit(name: NumberFieldName): void;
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

export const SettingsPanel = memo(function SettingsPanel(props: SettingsPanelProps) {
  const { t, image, output, disabled, hasFolders, onImage, onOutput, onPreset } = props;
  const png = image.format === "png";
  const text = (key: keyof Texts) => t[key] as string;
  const headingId = useId();
  const editing: NumberEditing = {
    drafts: props.drafts ?? {},
    onEdit: props.onEdit ?? (() => {}),
    onCommit: props.onCommit ?? (() => {}),
  };
  return (
    // While a run disables every control, the panel itself takes the focus, so the keyboard can still scroll it.
    <aside className="settings-panel" aria-labelledby={headingId} tabIndex={disabled ? 0 : undefined}>
      <h3 id={headingId}>{t.settings}</h3>
      <SettingField label={t.preset}>
        {(labelId) => (
          <ChoiceSelect labelId={labelId} value={image.preset} choices={presetChoices} label={(id) => presetLabel(t, id)}
            disabled={disabled} onChange={onPreset} />
        )}
      </SettingField>
      <SettingField label={t.format}>
        {(labelId) => (
          <div className="segments compact" role="group" aria-labelledby={labelId}>
            {formats.map(([format, key, label]) => (
              <button key={format} type="button" disabled={disabled} aria-pressed={image.format === format}
                className={image.format === format ? "active" : undefined} onClick={() => onImage({ format })}>
                {key ? text(key) : label}
              </button>
            ))}
          </div>
        )}
      </SettingField>
      <SettingField label={`${t.quality} · ${png ? "—" : image.quality}`}>
        {(labelId) => (
          <>
            <input type="range" min={30} max={100} value={image.quality} disabled={disabled || png}
              aria-labelledby={labelId} onChange={(e) => onImage({ quality: Number(e.target.value) })} />
            {png && <small className="setting-hint">{t.qualityHintPng}</small>}
          </>
        )}
      </SettingField>
      {!png && (
        <SettingField label={t.targetSize}>
          {() => (
            <>
              <SwitchRow checked={image.targetKb !== null} label={t.targetSizeHint} disabled={disabled}
                onChange={(on) => onImage({ targetKb: on ? 500 : null })} />
              {image.targetKb !== null && (
                <div className="inline-inputs">
                  <NumberField name="targetKb" value={image.targetKb} label={`${t.targetSize} (KB)`} disabled={disabled}
                    editing={editing} />
                  <span aria-hidden="true">KB</span>
                </div>
              )}
            </>
          )}
        </SettingField>
      )}
      <SettingField label={t.resize}>
        {(labelId) => (
          <>
            <ChoiceSelect labelId={labelId} value={image.resize.mode} choices={resizeModes}
              label={(mode) => text(resizeLabels[mode])} disabled={disabled}
              onChange={(mode) => onImage({ resize: resizeDefaults[mode] })} />
            <ResizeInputs t={t} resize={image.resize} disabled={disabled} editing={editing} />
            {image.resize.mode !== "none" && <small className="setting-hint">{t.noUpscale}</small>}
          </>
        )}
      </SettingField>
      <SettingField label={t.metadata}>
        {(labelId) => (
          <ChoiceSelect labelId={labelId} value={image.metadata} choices={metadataPolicies}
            label={(policy) => text(metadataLabels[policy])} disabled={disabled} onChange={(metadata) => onImage({ metadata })} />
        )}
      </SettingField>
      {(image.format === "jpeg" || image.format === "original") && (
        <SettingField label={t.background}>
          {(labelId) => (
            <div className="inline-inputs">
              <input type="color" value={image.background} disabled={disabled} aria-labelledby={labelId}
                onChange={(e) => onImage({ background: e.target.value })} />
              <em>{image.background.toUpperCase()}</em>
            </div>
          )}
        </SettingField>
      )}
      <h3>{t.output}</h3>
      <SettingField label={t.suffix}>
        {(labelId) => (
          <input type="text" maxLength={40} value={output.suffix} placeholder={t.suffixPlaceholder} disabled={disabled}
            aria-labelledby={labelId} onChange={(e) => onOutput({ suffix: cleanSuffix(e.target.value) })} />
        )}
      </SettingField>
      <SettingField label={t.conflict}>
        {(labelId) => (
          <ChoiceSelect labelId={labelId} value={output.conflict} choices={conflictPolicies}
            label={(policy) => text(conflictLabels[policy])} disabled={disabled} onChange={(conflict) => onOutput({ conflict })} />
        )}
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
  labelId: string;
  value: T;
  choices: readonly T[];
  label(choice: T): string;
  disabled: boolean;
  onChange(choice: T): void;
}

function ChoiceSelect<T extends string>({ labelId, value, choices, label, disabled, onChange }: ChoiceSelectProps<T>) {
  return (
    <select value={value} disabled={disabled} aria-labelledby={labelId} onChange={(e) => onChange(e.target.value as T)}>
      {choices.map((choice) => (
        <option key={choice} value={choice}>
          {label(choice)}
        </option>
      ))}
    </select>
  );
}

/** A labelled field; its control takes the label's id as its accessible name. */
export function SettingField({ label, children }: { label: string; children: (labelId: string) => ReactNode }) {
  const labelId = useId();
  return (
    <div className="setting-field">
      <span className="setting-label" id={labelId}>
        {label}
      </span>
      {children(labelId)}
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
  t: Texts;
  resize: ResizeMode;
  disabled: boolean;
  editing: NumberEditing;
}

export function ResizeInputs({ t, resize, disabled, editing }: ResizeInputsProps) {
  const field = (name: NumberFieldName, value: number, label: string) => (
    <NumberField name={name} value={value} label={label} disabled={disabled} editing={editing} />
  );
  switch (resize.mode) {
    case "none":
      return null;
    case "longEdge":
    case "width":
    case "height":
      return (
        <div className="inline-inputs">
          {field("pixels", resize.pixels, `${t[resizeLabels[resize.mode]] as string} (px)`)}
          <span aria-hidden="true">px</span>
        </div>
      );
    case "fit":
      return (
        <div className="inline-inputs">
          {field("width", resize.width, `${t.resizeWidth} (px)`)}
          <span aria-hidden="true">×</span>
          {field("height", resize.height, `${t.resizeHeight} (px)`)}
          <span aria-hidden="true">px</span>
        </div>
      );
    case "percent":
      return (
        <div className="inline-inputs">
          {field("percent", resize.percent, `${t.resizePercent} (%)`)}
          <span aria-hidden="true">%</span>
        </div>
      );
  }
}

interface NumberFieldProps {
  name: NumberFieldName;
  value: number;
  label: string;
  disabled: boolean;
  editing: NumberEditing;
}

/** Shows what is typed; the value is clamped and stored when the field is left or Enter is pressed. */
function NumberField({ name, value, label, disabled, editing }: NumberFieldProps) {
  const [min, max] = numberRanges[name];
  const draft = editing.drafts[name];
  return (
    <input type="number" min={min} max={max} value={draft ?? value ?? ""} disabled={disabled} aria-label={label}
      onChange={(e) => editing.onEdit(name, e.target.value)} onBlur={() => editing.onCommit(name)}
      onKeyDown={(e) => {
        if (e.key === "Enter") editing.onCommit(name);
      }} />
  );
}
