import { useCallback, useEffect, useMemo, useState } from "react";
import { readStored, writeStored } from "../lib/storage";
import { buildOptions, imageDefaults, outputDefaults, presets, type ImageSettings } from "../lib/settings";
import type { OutputSettings, ProcessOptions } from "../types";

export interface SettingsState {
  image: ImageSettings;
  output: OutputSettings;
  options: ProcessOptions;
  updateImage(patch: Partial<ImageSettings>): void;
  updateOutput(patch: Partial<OutputSettings>): void;
  applyPreset(id: string): void;
}

export function useSettings(): SettingsState {
  const [image, setImage] = useState(() => readStored("image", imageDefaults));
  const [output, setOutput] = useState(() => readStored("output", outputDefaults));

  // Written after mount too, so a merged or repaired record replaces what was stored.
  useEffect(() => writeStored("image", image), [image]);
  useEffect(() => writeStored("output", output), [output]);

  const updateImage = useCallback((patch: Partial<ImageSettings>) => {
    setImage((old) => ({ ...old, preset: "custom", ...patch }));
  }, []);

  const updateOutput = useCallback((patch: Partial<OutputSettings>) => {
    setOutput((old) => ({ ...old, ...patch }));
  }, []);

  const applyPreset = useCallback((id: string) => {
    const preset = presets.find((p) => p.id === id);
    setImage((old) =>
      preset
        ? { ...old, preset: preset.id, format: preset.format, quality: preset.quality, resize: preset.resize }
        : { ...old, preset: "custom" },
    );
  }, []);

  const options = useMemo(() => buildOptions(image), [image]);

  return { image, output, options, updateImage, updateOutput, applyPreset };
}
