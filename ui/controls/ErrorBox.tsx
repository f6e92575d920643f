/** The red error box of the login card and of dialogs; renders nothing without a text. */
export function ErrorBox({ text }: { text: string | null | undefined }) {
  if (!text) return null;
  return (
    <div className="tg-auth-error" role="alert">
      {text}
    </div>
  );
}
