/** The page's adapter over the shell's three secret commands, and the keys it uses. */
import { NativeBridge } from "../bridge/native";

/** One secret per key in the system's secret store; a missing key reads as null. */
export interface SecretApi {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<null | void>;
  delete(key: string): Promise<null | void>;
}

/** The secret store through the shell. */
export const bridgeSecrets: SecretApi = {
  get: (key) => NativeBridge.secretGet(key),
  set: (key, value) => NativeBridge.secretSet(key, value),
  delete: (key) => NativeBridge.secretDelete(key),
};

/** Keys of an account's secrets. */
export const secretKey = {
  /** The password of an account that signs in with one. */
  password: (id: string) => `pw:${id}`,
  /** The refresh token of an account that signs in through its provider. */
  refresh: (id: string) => `rt:${id}`,
};
