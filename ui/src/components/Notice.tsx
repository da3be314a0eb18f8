import { X } from "lucide-react";

interface NoticeProps {
  message: string;
  onClose(): void;
}

export function Notice({ message, onClose }: NoticeProps) {
  return (
    <div className="app-notice" role="status">
      <span>{message}</span>
      {/* The same accessible name in both languages. */}
      <button type="button" className="notice-close" aria-label="Close" onClick={onClose}>
        <X size={15} />
      </button>
    </div>
  );
}
