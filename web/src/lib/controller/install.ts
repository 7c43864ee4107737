/** Imported once by the page's entry module: puts the real controller behind the accessor. */
import { mailController } from "./controller";

mailController();
