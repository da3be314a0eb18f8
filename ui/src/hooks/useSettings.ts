import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { readStored, writeStored } from "../lib/storage";
import {
  applyDrafts,
  buildOptions,
  imageDefaults,
  outputDefaults,
  presets,
  type Drafts,
  type ImageSettings,
  numberRanges,
  type NumberFieldName,
} from "../lib/settings";
import type { OutputSettings, ProcessOptions } from "../types";

export interface SettingsState {
  image: ImageSettings;
  output: OutputSettings;
  /** Texts typed into number fields and not yet stored. */
  drafts: Drafts;
  /** What a run or a preview uses: the stored settings with the drafts clamped into them. */
  options: ProcessOptions;
  updateImage(patch: Partial<ImageSettings>): void;
  updateOutput(patch: Partial<OutputSettings>): void;
  applyPreset(id: string): void;
  editField(name: NumberFieldName, text: string): void;
  commitField(name: NumberFieldName): void;
  /** Stores every draft; a run and a preview call it as they start. */
  commitEdits(): void;
}

const resizeFields: readonly NumberFieldName[] = ["pixels", "width", "height", "percent"];

function without(drafts: Drafts, names: readonly NumberFieldName[]): Drafts {
  if (!names.some((name) => name in drafts)) return drafts;
  const next = { ...drafts };
  for (const name of names) delete next[name];
  return next;
}

function withinRange(name: NumberFieldName, text: string): boolean {
  const [min, max] = numberRanges[name];
  const value = Number(text);
  return text.trim() !== "" && value >= min && value <= max;
}

function sameNumbers(a: ImageSettings, b: ImageSettings): boolean {
  return a.targetKb === b.targetKb && JSON.stringify(a.resize) === JSON.stringify(b.resize);
}

export function useSettings(): SettingsState {
  const [image, setImage] = useState(() => readStored("image", imageDefaults));
  const [output, setOutput] = useState(() => readStored("output", outputDefaults));
  const [drafts, setDrafts] = useState<Drafts>({});
  // Every change of the drafts is written here first, so commits read the newest drafts also when
  // several run before the next render.
  const latestDrafts = useRef(drafts);

  // Written after mount too, so a merged or repaired record replaces what was stored.
  useEffect(() => writeStored("image", image), [image]);
  useEffect(() => writeStored("output", output), [output]);

  const dropDrafts = useCallback((names: readonly NumberFieldName[]) => {
    latestDrafts.current = without(latestDrafts.current, names);
    setDrafts(latestDrafts.current);
  }, []);

  const updateImage = useCallback(
    (patch: Partial<ImageSettings>) => {
      dropDrafts([...("targetKb" in patch ? (["targetKb"] as const) : []), ...("resize" in patch ? resizeFields : [])]);
      setImage((old) => ({ ...old, preset: "custom", ...patch }));
    },
    [dropDrafts],
  );

  const updateOutput = useCallback((patch: Partial<OutputSettings>) => {
    setOutput((old) => ({ ...old, ...patch }));
  }, []);

  const applyPreset = useCallback(
    (id: string) => {
      const preset = presets.find((p) => p.id === id);
      dropDrafts(resizeFields);
      setImage((old) =>
        preset
          ? { ...old, preset: preset.id, format: preset.format, quality: preset.quality, resize: preset.resize }
          : { ...old, preset: "custom" },
      );
    },
    [dropDrafts],
  );

  // A value within the field's range is stored as it is typed, so closing the window keeps it; the
  // text stays a draft until the field is left, where anything else is clamped.
  const editField = useCallback((name: NumberFieldName, text: string) => {
    latestDrafts.current = { ...latestDrafts.current, [name]: text };
    setDrafts(latestDrafts.current);
    if (!withinRange(name, text)) return;
    setImage((old) => {
      const next = applyDrafts(old, { [name]: text });
      return sameNumbers(old, next) ? old : { ...next, preset: "custom" };
    });
  }, []);

  const commit = useCallback(
    (names: readonly NumberFieldName[]) => {
      const pending: Drafts = {};
      for (const name of names) if (latestDrafts.current[name] !== undefined) pending[name] = latestDrafts.current[name];
      if (Object.keys(pending).length === 0) return;
      dropDrafts(names);
      setImage((old) => {
        const next = applyDrafts(old, pending);
        return sameNumbers(old, next) ? old : { ...next, preset: "custom" };
      });
    },
    [dropDrafts],
  );

  const commitField = useCallback((name: NumberFieldName) => commit([name]), [commit]);
  const commitEdits = useCallback(() => commit(["targetKb", ...resizeFields]), [commit]);

  const options = useMemo(() => buildOptions(applyDrafts(image, drafts)), [image, drafts]);

  return { image, output, drafts, options, updateImage, updateOutput, applyPreset, editField, commitField, commitEdits };
}
