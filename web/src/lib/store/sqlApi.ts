/** The page's adapter over the shell's SQL executor. */
import { NativeBridge, type ExecResult, type Row, type Statement } from "../bridge/native";

export type { ExecResult, Row, Statement };

/** Runs SQL in the shell: one call per method, errors are the shell's texts. */
export interface SqlApi {
  exec(sql: string, params?: unknown[]): Promise<ExecResult>;
  query<R extends Row = Row>(sql: string, params?: unknown[]): Promise<R[]>;
  batch(statements: Statement[]): Promise<ExecResult[]>;
}

/** The SqlApi over the native bridge. */
export const bridgeSql: SqlApi = {
  exec: (sql, params = []) => NativeBridge.dbExec(sql, params),
  query: <R extends Row = Row>(sql: string, params: unknown[] = []) => NativeBridge.dbQuery<R>(sql, params),
  batch: (statements) => NativeBridge.dbBatch(statements),
};
