import { FolderOpen, ImagePlus, Plus, ShieldCheck } from "lucide-react";
import type { Texts } from "../i18n/texts";

interface DropZoneProps {
  t: Texts;
  dragging: boolean;
  onChooseFiles(): void;
  onChooseFolder(): void;
}

export function DropZone({ t, dragging, onChooseFiles, onChooseFolder }: DropZoneProps) {
  return (
    <div className={dragging ? "dropzone dragging" : "dropzone"}>
      <span className="drop-icon">
        <ImagePlus size={30} />
      </span>
      <strong>{t.dropHere}</strong>
      <span>{t.dropFormats}</span>
      <div className="drop-actions">
        <button type="button" className="drop-primary" onClick={onChooseFiles}>
          <Plus size={15} />
          {t.browseFiles}
        </button>
        <button type="button" className="drop-secondary" onClick={onChooseFolder}>
          <FolderOpen size={15} />
          {t.browseFolder}
        </button>
      </div>
      <small>
        <ShieldCheck size={13} />
        {t.noUploads}
      </small>
    </div>
  );
}
