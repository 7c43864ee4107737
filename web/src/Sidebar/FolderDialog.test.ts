import { describe, expect, it } from "vitest";
import type { MailFolder } from "../lib/store/types";
import { deleteSentence } from "./FolderDialog";

const folder = (path: string, total: number, keep = 1) => ({ account: "a", path, name: path, delimiter: ".", role: null, keep, total }) as MailFolder;

describe("the delete question", () => {
  const projects = folder("Projects", 2);
  it.each([
    ["a kept server folder with sub-folders", projects, [projects, folder("Projects.Q3", 1), folder("Projects.Q3.Old", 0), folder("ProjectsX", 9)], true,
      "The folder and 3 messages and 2 folders inside it are deleted from the server and from this computer. It cannot be undone."],
    ["one message, one sub-folder", folder("A", 1), [folder("A", 1), folder("A.B", 0)], true,
      "The folder and 1 message and 1 folder inside it are deleted from the server and from this computer. It cannot be undone."],
    ["a folder not kept here", folder("Big", 500, 0), [folder("Big", 500, 0)], true,
      "The folder and all its mail are deleted from the server and from this computer. It cannot be undone."],
    ["a folder of the built-in mailbox", folder("Old", 0), [folder("Old", 0)], false,
      "The folder and 0 messages are deleted from this computer. It cannot be undone."],
  ])("%s", (_, target, all, onServer, want) => {
    expect(deleteSentence(target, all, onServer)).toBe(want);
  });
});
