import { render } from "preact";
import "./styles.css";

function App() {
  return <div class="app-root" />;
}

const root = document.getElementById("root");
if (root) render(<App />, root);
