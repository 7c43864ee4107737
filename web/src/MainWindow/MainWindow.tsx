/** The main window. Its tab rail and tabs are built on top of this frame. */
export function MainWindow() {
  return <div id="main-window" className="h-full" data-ready="true" />;
}
