export const MARK: string;
export function hostileBody(httpsPort: number, httpPort: number): string;
export function refreshTargets(httpsPort: number, httpPort: number): [string, string][];
export function refreshBody(to: string): string;
