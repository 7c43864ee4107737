/** Whether any account is being synchronised now, following the controller's sync announcements. */
import { useEffect, useState } from "react";
import { appController } from "../lib/controller/accessor";
import { scope, touches } from "../lib/controller/changes";
import { useData } from "../lib/data/useData";

export function useAnySyncing(): boolean {
  const accounts = useData(() => appController().store.accounts(), [], [], [scope.accounts()]).data;
  const ids = accounts.map((a) => a.id).join("\n");
  const [syncing, setSyncing] = useState(false);
  useEffect(() => {
    const list = ids === "" ? [] : ids.split("\n");
    const read = () => setSyncing(list.some((id) => appController().state(id).syncing));
    read();
    const reads = [scope.sync()];
    return appController().subscribe((change) => {
      if (touches(reads, change)) read();
    });
  }, [ids]);
  return syncing;
}
